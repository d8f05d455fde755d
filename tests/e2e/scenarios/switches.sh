#!/usr/bin/env bash
# The PHP and web-server switches on a site with content, with the installed fennox: PHP 8.2 → 7.4
# → 8.2 and nginx → Apache → nginx, the post, the uploaded file and the tagline served after each
# (through the front proxy as root, on the site's own port as an ordinary user) and `list` showing
# the new versions; under Apache the site's .htaccess rules apply, and neither server serves
# dotfiles; under both the site's own port answers and a client's request-line header in any
# spelling is not taken for the address asked for; a stopped site stays stopped; the same server again changes nothing; a new
# server that cannot start is rolled back with the old one answering (also for a stopped site);
# unknown servers and versions outside the name rule change nothing.
#
#   scenarios/switches.sh root|user BUILD_DIR
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=../site_content.sh
source "$(dirname "$0")/../site_content.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 2 ]]; then set -- "$1" "$(realpath "$2")" "${@:3}"; fi
e2e_enter_namespaces "$@"

who=${1:?usage: switches.sh root|user BUILD_DIR}
build=${2:?usage: switches.sh root|user BUILD_DIR}

e2e_begin "$who" "$build"

data=$XDG_DATA_HOME/fennox
site=$data/sites/blog
old_php=7.4.33
if [[ $who == root ]]; then base=http://127.0.0.1; else base=http://127.0.0.1:10000; fi

expect_list() {
  e2e_fennox_ok list
  e2e_expect_text "list" "$E2E_OUT" "^blog +blog\\.local +$1 +php $2 +mariadb $E2E_MARIADB_VERSION +$3 +wp $E2E_WORDPRESS_VERSION\$"
}
# The program of a running service of the site: its path ends in the pattern.
expect_service() {
  e2e_processes_in "$site" | grep -Eq " [^ ]*$1\$" || e2e_fail "no process $1 serves blog: $(e2e_processes_in "$site")"
}
expect_no_service() {
  if e2e_processes_in "$site" | grep -Eq " [^ ]*$1\$"; then e2e_fail "$1 still serves blog"; fi
}

# What create and start print while the site's name does not resolve: its own port, which answers
# under either web server; and PHP is told the request's own path, whatever request-line header a
# client sends straight to that port, in any spelling PHP's built-in server reads as one variable.
expect_own_port() {
  local port forged told
  port=$(e2e_site_column blog http_port)
  e2e_expect_http 200 "http://127.0.0.1:$port/" "127.0.0.1:$port" "<title>"
  for forged in X_Fennox_Request_Line X.Fennox.Request.Line; do
    told=$(curl -sS --max-time 60 -H "X-Fennox-Request-Line: x" -H "$forged: GET /forged/ HTTP/1.1" \
      "http://127.0.0.1:$port/request-uri.php?x=1")
    [[ $told == "/request-uri.php?x=1" ]] || e2e_fail "$1 with $forged told PHP the address '$told'"
  done
}

e2e_fennox_ok create blog --title "Switch Blog"
e2e_seed_content blog
e2e_expect_content "$base" blog.local
printf '<?php echo $_SERVER["REQUEST_URI"];\n' >"$site/app/request-uri.php"
e2e__own "$site/app/request-uri.php"
expect_own_port nginx

# ---- PHP 8.2 → 7.4 → 8.2 on the running site
e2e_fennox_ok php blog 7.4
[[ $E2E_OUT == "blog now runs PHP $old_php" ]] || e2e_fail "php blog 7.4 printed '$E2E_OUT'"
e2e_expect_content "$base" blog.local
expect_service "/php7\\.4"
expect_list running "$old_php" nginx
e2e_fennox_ok php blog "$E2E_PHP_VERSION"
[[ $E2E_OUT == "blog now runs PHP $E2E_PHP_VERSION" ]] || e2e_fail "php back printed '$E2E_OUT'"
e2e_expect_content "$base" blog.local
expect_no_service "/php7\\.4"
expect_list running "$E2E_PHP_VERSION" nginx

# ---- a stopped site only gets the version recorded
e2e_fennox_ok stop blog
e2e_fennox_ok php blog 7.4
[[ $E2E_OUT == "blog now runs PHP $old_php" ]] || e2e_fail "php on a stopped site printed '$E2E_OUT'"
e2e_expect_no_processes "$site"
expect_list stopped "$old_php" nginx
e2e_fennox_ok php blog "$E2E_PHP_VERSION"
# A new server is tried on a stopped site and ended again: the record says stopped, nothing runs.
e2e_fennox_ok server blog apache
e2e_expect_no_processes "$site"
expect_list stopped "$E2E_PHP_VERSION" apache
e2e_fennox_ok server blog nginx
e2e_expect_no_processes "$site"
expect_list stopped "$E2E_PHP_VERSION" nginx
e2e_fennox_ok start blog
e2e_expect_content "$base" blog.local

# ---- nginx → Apache → nginx
e2e_fennox_ok server blog apache
[[ $E2E_OUT == "blog is now served by apache" ]] || e2e_fail "server blog apache printed '$E2E_OUT'"
e2e_expect_content "$base" blog.local
expect_service "/apache2"
expect_no_service "/nginx"
expect_list running "$E2E_PHP_VERSION" apache
expect_own_port apache
# Apache applies the site's .htaccess files before PHP runs, as on any Apache host: a folder closed
# there keeps its PHP files closed, a redirect among the root's rules answers while WordPress's
# pretty paths still reach it, and names that begin with a dot are refused.
mkdir -p "$site/app/wp-content/private"
printf '<?php echo "hidden-php";\n' >"$site/app/wp-content/private/secret.php"
printf 'Require all denied\n' >"$site/app/wp-content/private/.htaccess"
printf 'RewriteEngine On\nRewriteRule ^old-url$ /?p=%s [R=301,L]\n' "$E2E_POST_ID" >"$site/app/.htaccess"
e2e__own "$site/app/wp-content/private" "$site/app/.htaccess"
e2e_expect_http 403 "$base/wp-content/private/secret.php" blog.local
e2e_expect_redirect "$base/old-url" blog.local "/\\?p=$E2E_POST_ID\$"
e2e_wp blog eval 'global $wp_rewrite; $wp_rewrite->set_permalink_structure("/%postname%/"); $wp_rewrite->flush_rules(false);'
e2e_expect_http 200 "$base/known-title-4711/" blog.local "$E2E_POST_TITLE"
e2e_wp blog eval 'global $wp_rewrite; $wp_rewrite->set_permalink_structure(""); $wp_rewrite->flush_rules(false);'
e2e_expect_http 403 "$base/.htaccess" blog.local
e2e_fennox_ok server blog nginx
[[ $E2E_OUT == "blog is now served by nginx" ]] || e2e_fail "server blog nginx printed '$E2E_OUT'"
e2e_expect_content "$base" blog.local
e2e_expect_http 403 "$base/.htaccess" blog.local
expect_own_port "nginx again"
expect_no_service "/apache2"
expect_list running "$E2E_PHP_VERSION" nginx

# ---- the server the site has already: nothing is touched
nginx_before=$(e2e_processes_in "$site" | awk '$3 ~ /\/nginx$/ { print $1 }' | sort | tr '\n' ' ')
e2e_fennox_ok server blog " NGINX "
[[ $E2E_OUT == "blog is now served by nginx" ]] || e2e_fail "the same server printed '$E2E_OUT'"
[[ -z $E2E_ERR ]] || e2e_fail "the same server reported: $E2E_ERR"
nginx_after=$(e2e_processes_in "$site" | awk '$3 ~ /\/nginx$/ { print $1 }' | sort | tr '\n' ' ')
[[ $nginx_before == "$nginx_after" ]] || e2e_fail "the same server restarted nginx ($nginx_before -> $nginx_after)"

# ---- bad input: the Part's texts, nothing changed
e2e_fennox_fails 1 server blog caddy
[[ $E2E_ERR == "Error: validation: caddy is not a web server Fennox can run — choose nginx or apache" ]] || e2e_fail "caddy gave: $E2E_ERR"
e2e_fennox_fails 1 php blog '8.2/../../x'
e2e_expect_text "a bad PHP version" "$E2E_ERR" "^Error: validation: invalid version '8\\.2/\\.\\./\\.\\./x'"
expect_list running "$E2E_PHP_VERSION" nginx
e2e_expect_content "$base" blog.local

# ---- a new server that cannot start: the old one is put back and answers
apache_exe=$(find "$data/runtimes/apache" -path '*/usr/sbin/apache2' -type f | head -1)
[[ -n $apache_exe ]] || e2e_fail "no installed Apache to break"
mv "$apache_exe" "$apache_exe.real"
printf '#!/bin/sh\necho "apache2: broken for the test" >&2\nexit 1\n' >"$apache_exe"
chmod 0755 "$apache_exe"
e2e_fennox_fails 1 server blog apache
e2e_expect_text "a failing Apache" "$E2E_ERR" \
  '^Error: service: Apache could not serve this site, so it was left on nginx\. \(.+\)$'
e2e_expect_content "$base" blog.local
expect_service "/nginx"
expect_list running "$E2E_PHP_VERSION" nginx
grep -q "listen" "$site/conf/nginx/site.conf" || e2e_fail "nginx's configuration was not written back"

# The same for a stopped site: it stays stopped, on nginx, and starts with it.
e2e_fennox_ok stop blog
e2e_fennox_fails 1 server blog httpd
e2e_expect_text "a failing Apache on a stopped site" "$E2E_ERR" 'so it was left on nginx\.'
e2e_expect_no_processes "$site"
expect_list stopped "$E2E_PHP_VERSION" nginx
mv "$apache_exe.real" "$apache_exe"
e2e_fennox_ok start blog
e2e_expect_content "$base" blog.local
echo "switches ($who): PHP and web server there and back, rollback and bad input passed"
