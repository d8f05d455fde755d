#!/usr/bin/env bash
# The database switch with the installed fennox as root, on a site with content (a post with a
# known title, an uploaded file, a changed option): MariaDB 10.11 -> 10.5 -> 10.11 with the content
# served through the front proxy after each move and `list` naming the version; a stopped site ends
# stopped; a version whose server cannot start is rolled back with the switch's message and the old
# data answering; a full disk during the dump (a small file system over the dump folder) fails
# cleanly with the site answering; MySQL, of which no server exists here, fails at its download and
# changes nothing; bad input changes nothing.
#
#   scenarios/switch_db.sh BUILD_DIR
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=../site_content.sh
source "$(dirname "$0")/../site_content.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 1 ]]; then set -- "$(realpath "$1")" "${@:2}"; fi
e2e_enter_namespaces "$@"

build=${1:?usage: switch_db.sh BUILD_DIR}

e2e_begin root "$build"

site=$XDG_DATA_HOME/fennox/sites/blog
new=$E2E_MARIADB_VERSION
old=$E2E_MARIADB_OLD_VERSION

# `list` names this engine version and status for blog.
expect_listed() {
  e2e_fennox_ok list
  e2e_expect_text "list" "$E2E_OUT" "^blog +blog\\.local +$2 +php [^ ]+ +mariadb +${1//./\\.} "
}

# The database server of the site runs from the runtime folder of this version.
expect_server() {
  e2e_processes_in "$site" | grep -q "/runtimes/mariadb/$1/bin/mariadbd\$" ||
    e2e_fail "no MariaDB $1 server runs for blog: $(e2e_processes_in "$site")"
}

# Nothing of a switch is left over: no journal, no set-aside folder, no temporary dump.
expect_clean() {
  [[ ! -e $site/db-switch.json ]] || e2e_fail "a switch journal was left: $(cat "$site/db-switch.json")"
  local left
  left=$(find "$site" -maxdepth 1 -name 'db.*.bak')
  [[ -z $left ]] || e2e_fail "set-aside folders were left: $left"
  left=$(find "$site/db-export" -name '.*' -type f 2>/dev/null || true)
  [[ -z $left ]] || e2e_fail "temporary dumps were left: $left"
}

db_pid() { e2e_processes_in "$site" | awk '$3 ~ /\/mariadbd$/ { print $1 }'; }

e2e_fennox_ok create blog --title "Switch Blog"
e2e_seed_content blog
e2e_expect_content http://127.0.0.1 blog.local
expect_listed "$new" running

# ---- bad input: the messages, and nothing touched (the same server keeps running)
before=$(db_pid)
e2e_fennox_fails 1 db blog postgres 16.1.0
e2e_expect_text "db postgres" "$E2E_ERR" '^Error: validation: postgres is not a database engine Fennox can run — choose mariadb or mysql$'
for version in 10.5 10.5.23.1 10..5 10.5.x "10.5.23/../../x"; do
  e2e_fennox_fails 1 db blog mariadb "$version"
  e2e_expect_text "db $version" "$E2E_ERR" "^Error: validation: ${version//./\\.} is not a version: give a full version, such as 11\\.8\\.8\$"
done
e2e_fennox_fails 1 db nosuch mariadb "$old"
e2e_expect_text "db nosuch" "$E2E_ERR" "^Error: no site named 'nosuch'"
# The current engine and version: the result line at once, nothing restarted.
e2e_fennox_ok db blog " MariaDB " "$new"
[[ $E2E_OUT == "blog now runs mariadb $new" ]] || e2e_fail "db to the current version printed '$E2E_OUT'"
e2e_expect_no_text "db to the current version" "$E2E_ERR" "Moving"
# MySQL: no server package exists on this machine, so its download fails before anything changes.
e2e_fennox_fails 1 db blog mysql 8.4.3
e2e_expect_text "db mysql" "$E2E_ERR" '^Error: runtime: '
[[ $(db_pid) == "$before" ]] || e2e_fail "bad input restarted the database server"
expect_listed "$new" running
e2e_expect_content http://127.0.0.1 blog.local
expect_clean

# ---- 10.11 -> 10.5, running: the content through the front proxy on the old version
e2e_fennox_ok db blog mariadb "$old"
[[ $E2E_OUT == "blog now runs mariadb $old" ]] || e2e_fail "db printed '$E2E_OUT'"
expect_listed "$old" running
expect_server "$old"
e2e_expect_site_services "$site"
e2e_expect_content http://127.0.0.1 blog.local
grep -q '^-- Dump completed' "$site/db-export/mariadb-$new.sql" || e2e_fail "the dump of $new is not complete"
expect_clean

# ---- 10.5 -> 10.11 on a stopped site: it ends stopped, and starts with its content
e2e_fennox_ok stop blog
e2e_fennox_ok db blog mariadb "$new"
[[ $E2E_OUT == "blog now runs mariadb $new" ]] || e2e_fail "db printed '$E2E_OUT'"
expect_listed "$new" stopped
e2e_expect_no_processes "$site"
e2e_expect_http 503 http://127.0.0.1/ blog.local 'blog\.local is not running'
e2e_fennox_ok start blog
expect_server "$new"
e2e_expect_content http://127.0.0.1 blog.local
expect_clean

# ---- a version whose server does not start: rolled back, the old data answers
e2e_fennox_fails 1 db blog mariadb "$E2E_MARIADB_BROKEN_VERSION"
e2e_expect_text "db to a server that cannot start" "$E2E_ERR" \
  "^Error: service: the move to mariadb ${E2E_MARIADB_BROKEN_VERSION//./\\.} failed, so the site was left on mariadb ${new//./\\.}\\. Its data was not touched\\. \\(.*refuses to start"
expect_listed "$new" running
expect_server "$new"
e2e_expect_content http://127.0.0.1 blog.local
expect_clean

# ---- a full disk during the dump: the switch fails, nothing is lost, the site answers
mount -t tmpfs -o size=16k,mode=0700 fennox-full "$site/db-export"
e2e_fennox_fails 1 db blog mariadb "$old"
e2e_expect_text "db with a full disk" "$E2E_ERR" '^Error: service: dumping blog failed: .*(28|space)'
[[ -z $(ls -A "$site/db-export") ]] || e2e_fail "the failed dump left files: $(ls -A "$site/db-export")"
umount "$site/db-export"
expect_listed "$new" running
expect_server "$new"
e2e_expect_content http://127.0.0.1 blog.local
expect_clean

echo "switch_db: 10.11 -> 10.5 -> 10.11 with content, stopped site, failed start rolled back, full disk, MySQL and bad input passed"
