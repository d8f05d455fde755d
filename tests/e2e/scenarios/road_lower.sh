#!/usr/bin/env bash
# The end-to-end road through the areas below the command line: the runtimes come from the
# loopback mirror, a site's services start, WordPress is installed through the WP-CLI stand-in as
# fennox installs it, and the site answers on its own port after the installing program has ended;
# then its services stop and nothing of the site is left running.
#
#   scenarios/road_lower.sh root|user PROGRAM
#
# PROGRAM is the built e2e_road_lower. "user" runs it, and so every service, as the account nobody.
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
e2e_enter_namespaces "$@"

who=${1:?usage: road_lower.sh root|user PROGRAM}
program=${2:?usage: road_lower.sh root|user PROGRAM}
title="Road Test Blog"

e2e_identity "$who"
e2e_start_mirror
e2e_write_config
e2e_install "$program"

port=$(e2e_free_port)
out=$(e2e_run e2e_road_lower up --name blog --port "$port" --title "$title")
site_dir=$(sed -n 's/^site_dir=//p' <<<"$out")
[[ -d $site_dir ]] || e2e_fail "the road program named no site folder: $out"

# Served on the site's own port, after the program that started it has ended.
e2e_expect_http 200 "http://127.0.0.1:$port/" blog.local "<title>[^<]*$title"
e2e_expect_redirect "http://127.0.0.1:$port/wp-admin/" blog.local '^http://blog\.local/wp-login\.php\?redirect_to='
e2e_expect_http 200 "http://127.0.0.1:$port/wp-login.php" blog.local 'name="log"'
e2e_expect_http 200 "http://127.0.0.1:$port/wp-includes/css/dashicons.min.css" blog.local '\.dashicons'

e2e_expect_site_services "$site_dir"

e2e_run e2e_road_lower down --name blog --port "$port"
e2e_expect_no_processes "$site_dir"
echo "road_lower ($who): the site answered on 127.0.0.1:$port and stopped cleanly"
