#!/usr/bin/env bash
# The main road, with the installed fennox as a user runs it: `info` names the data, config and
# cache folders, `create` leaves WordPress answering after the command has ended, `login` prints a
# link that signs the administrator in once, `stop`/`start` end and bring back every service (also
# after one was killed), two sites are served at once, a site folder moved away is refused by name,
# a stop that leaves a port answering says so, and `delete` leaves nothing behind.
#
#   scenarios/road.sh root|user BUILD_DIR
#
# root: the front proxy serves the sites on 127.0.0.1:80 and the helper writes the hosts entries.
# user: fennox runs as the account nobody, without any elevation: the hosts and front-proxy
# warnings are printed with the helper lines an administrator runs, and each site is served on its
# own port. The administrator adds blog's hosts line by hand (the line create printed): `login`
# then says that its link cannot open while the front proxy may not bind port 80, and `delete`
# says that the line stays, with the line that removes it, which works as printed.
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# Inside the namespaces the scenario runs from /: the build folder is made absolute first.
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 2 ]]; then set -- "$1" "$(realpath "$2")" "${@:3}"; fi
e2e_enter_namespaces "$@"

who=${1:?usage: road.sh root|user BUILD_DIR}
build=${2:?usage: road.sh root|user BUILD_DIR}

e2e_begin "$who" "$build"

data=$XDG_DATA_HOME/fennox
sites=$data/sites
helper=$E2E_TMP/prefix/libexec/fennox-helper
nginx=$data/runtimes/nginx/$E2E_NGINX_VERSION/nginx

# The address a site answers on: the front proxy as root, its own port (from config.toml's base,
# in the order the sites were made) as an ordinary user.
declare -A port
site_address() {
  if [[ $who == root ]]; then echo "http://127.0.0.1"; else echo "http://127.0.0.1:${port[$1]}"; fi
}

# What create and start print besides their result line: as root the domain leads to the site, so
# nothing; as an ordinary user the address where the site answers instead.
expect_local_address() {
  local what=$1 name=$2
  if [[ $who == root ]]; then
    e2e_expect_no_text "$what" "$E2E_OUT" "answers at"
  else
    e2e_expect_text "$what" "$E2E_OUT" \
      "^$name answers at http://127\\.0\\.0\\.1:${port[$name]} until $name\\.local is reachable: see “fennox access $name”\$"
  fi
}

expect_served() {
  local name=$1 title=$2
  e2e_expect_http 200 "$(site_address "$name")/" "$name.local" "<title>[^<]*$title"
}

expect_create_warnings() {
  local name=$1
  if [[ $who == root ]]; then
    e2e_expect_no_text "create $name" "$E2E_ERR" "warning:"
    grep -Eq "^127\.0\.0\.1[[:space:]].*\\b$name\\.local\\b" /etc/hosts || e2e_fail "/etc/hosts names no $name.local"
  else
    e2e_expect_text "create $name" "$E2E_ERR" "warning: $name\\.local will not resolve — "
    grep -Fxq -- "warning: binding ports 80/443 needs permission the bundled nginx does not have — granting it permission to bind 80/443 needs administrator rights — run this once: sudo $helper allow-port-bind --exe $nginx" <<<"$E2E_ERR" ||
      e2e_fail "create $name did not give the port grant's line to run: $E2E_ERR"
    e2e_expect_no_text "/etc/hosts" "$(cat /etc/hosts 2>/dev/null || true)" "$name.local"
  fi
}

# ---- info: the folders fennox keeps its state in, each on a line of its own
e2e_fennox_ok info
for line in "data dir    : $data" "config file : $XDG_CONFIG_HOME/fennox/config.toml" "cache dir   : $XDG_CACHE_HOME/fennox" \
  "database    : $data/fennox.sqlite3"; do
  grep -Fxq -- "$line" <<<"$E2E_OUT" || e2e_fail "info has no line '$line': $E2E_OUT"
done

# ---- create: WordPress answers after fennox has ended
e2e_fennox_ok create blog --title "Road Blog"
create_blog_err=$E2E_ERR
e2e_expect_text "create blog" "$E2E_OUT" '^created blog at http://blog\.local$'
expect_create_warnings blog
port[blog]=10000
expect_local_address "create blog" blog
expect_served blog "Road Blog"
e2e_expect_redirect "$(site_address blog)/wp-admin/" blog.local '^http://blog\.local/wp-login\.php\?redirect_to='
e2e_expect_http 200 "$(site_address blog)/wp-includes/css/dashicons.min.css" blog.local '\.dashicons'
e2e_expect_site_services "$sites/blog"
e2e_fennox_ok list
e2e_expect_text "list" "$E2E_OUT" "^blog +blog\\.local +running +php $E2E_PHP_VERSION +mariadb $E2E_MARIADB_VERSION +nginx +wp $E2E_WORDPRESS_VERSION\$"

if [[ $who == user ]]; then
  # The administrator adds the hosts line that create's warning printed, as root, by hand.
  hosts_line=$(sed -n 's/^warning: blog\.local will not resolve — .* — run this once: sudo //p' <<<"$create_blog_err")
  [[ $hosts_line == "$helper add-hosts-entry --site-id 1@$(cat "$data/hosts-owner") --hostname blog.local --ip 127.0.0.1" ]] ||
    e2e_fail "create printed the hosts line '$hosts_line'"
  sh -c "$hosts_line" >"$E2E_TMP/logs/hosts-line.out" 2>&1 </dev/null || e2e_fail "the printed hosts line failed: $(cat "$E2E_TMP/logs/hosts-line.out")"
  getent hosts blog.local | grep -q '^127\.0\.0\.1 ' || e2e_fail "blog.local does not resolve after the printed hosts line"
fi

# ---- login: the link signs the administrator in once; as an ordinary user whose front proxy may
# not bind port 80 the name resolves, yet the link cannot open: login says so, and what to run
e2e_fennox_ok login blog
link=$E2E_OUT
[[ $link =~ ^http://blog\.local/\?fennox_magic=[0-9a-f]{32}$ ]] || e2e_fail "login printed '$link'"
if [[ $who == root ]]; then
  e2e_expect_no_text "login blog" "$E2E_ERR" "warning:"
else
  [[ $E2E_ERR == "warning: this link cannot open yet: the front proxy is not serving on 80 — granting it permission to bind 80/443 needs administrator rights — run this once: sudo $helper allow-port-bind --exe $nginx" ]] ||
    e2e_fail "login with the name resolving and no port grant said: $E2E_ERR"
fi
if [[ $who == root ]]; then host_port=80; else host_port=${port[blog]}; fi
jar=$E2E_TMP/cookies
first=$(curl -sS --max-time 60 --resolve "blog.local:$host_port:127.0.0.1" -c "$jar" -o /dev/null \
  -w '%{http_code} %{redirect_url}' "${link/blog.local/blog.local:$host_port}")
[[ $first =~ ^302\ http://blog\.local/wp-admin/?$ ]] || e2e_fail "the login link answered '$first'"
grep -q 'wordpress_logged_in_' "$jar" || e2e_fail "the login link set no login cookie"
dashboard=$(curl -sS --max-time 60 --resolve "blog.local:$host_port:127.0.0.1" -b "$jar" -w '\n%{http_code}' \
  "http://blog.local:$host_port/wp-admin/")
[[ ${dashboard##*$'\n'} == 200 ]] || e2e_fail "the dashboard answered ${dashboard##*$'\n'} with the link's cookies"
grep -q 'Dashboard' <<<"$dashboard" || e2e_fail "the link's cookies did not reach the dashboard"
second=$(curl -sS --max-time 60 --resolve "blog.local:$host_port:127.0.0.1" -w '\n%{http_code}' \
  "${link/blog.local/blog.local:$host_port}")
[[ ${second##*$'\n'} == 403 ]] || e2e_fail "a second use of the link answered ${second##*$'\n'}, not 403"
grep -q 'expired or was already used' <<<"$second" || e2e_fail "the second use got no refusal page"
e2e_fennox_fails 1 login blog Admin
e2e_expect_text "login blog Admin" "$E2E_ERR" '^Error: not found: Admin is not an administrator of this site$'
e2e_fennox_ok login blog admin
[[ $E2E_OUT =~ ^http://blog\.local/\?fennox_magic=[0-9a-f]{32}$ && $E2E_OUT != "$link" ]] ||
  e2e_fail "login blog admin printed '$E2E_OUT'"

# ---- a second site beside the first: both served at once
e2e_fennox_ok create shop --title "Road Shop"
e2e_expect_text "create shop" "$E2E_OUT" '^created shop at http://shop\.local$'
expect_create_warnings shop
port[shop]=10001
expect_local_address "create shop" shop
expect_served shop "Road Shop"
expect_served blog "Road Blog"

# ---- stop: the front proxy's not-running page, nothing of the site left
e2e_fennox_ok stop blog
[[ $E2E_OUT == "blog is stopped" ]] || e2e_fail "stop printed '$E2E_OUT'"
e2e_expect_no_processes "$sites/blog"
if [[ $who == root ]]; then
  e2e_expect_http 503 http://127.0.0.1/ blog.local 'blog\.local is not running'
else
  code=$(curl -sS -o /dev/null -w '%{http_code}' -H 'Host: blog.local' "$(site_address blog)/" || true)
  [[ $code == 000 ]] || e2e_fail "a stopped site still answered $code on its own port"
fi
expect_served shop "Road Shop"
e2e_fennox_ok list
e2e_expect_text "list" "$E2E_OUT" '^blog +blog\.local +stopped '

# ---- start: served again
e2e_fennox_ok start blog
e2e_expect_text "start blog" "$E2E_OUT" '^blog is running at http://blog\.local$'
expect_local_address "start blog" blog
# The access report names the site's own address on its backend line.
e2e_fennox_ok access blog
e2e_expect_text "access blog" "$E2E_OUT" '^site backend  : yes \(http://127\.0\.0\.1:10000\)$'
expect_served blog "Road Blog"
e2e_expect_site_services "$sites/blog"

# ---- a site folder moved away by hand: refused by name, nothing made in its place (its services
# keep running from where it went); moved back, it is served as before
mv "$sites/shop" "$sites/shop.moved"
for command in stop start; do
  e2e_fennox_fails 1 "$command" shop
  e2e_expect_text "$command shop" "$E2E_ERR" \
    "^Error: not found: the folder of site shop is missing: $sites/shop — put it back, or remove the site with \`fennox delete shop\`\$"
  [[ ! -e $sites/shop ]] || e2e_fail "$command shop made a folder in place of the moved one"
done
mv "$sites/shop.moved" "$sites/shop"
expect_served shop "Road Shop"

# ---- pid files that no longer name the services: stop finds them on the site's ports (the site's
# own runtimes, working in its folder) and ends them all the same
for file in "$sites/shop/run/"*.pid; do printf '1\n' >"$file"; done
e2e_fennox_ok stop shop
e2e_expect_no_processes "$sites/shop"
e2e_fennox_ok start shop
expect_served shop "Road Shop"

# ---- a service killed with SIGKILL: start recovers it
db_pid=$(e2e_processes_in "$sites/blog" | awk '$3 ~ /\/mariadbd$/ { print $1 }')
[[ -n $db_pid ]] || e2e_fail "no database process of blog to kill"
kill -KILL "$db_pid"
for _ in $(seq 50); do kill -0 "$db_pid" 2>/dev/null || break; sleep 0.1; done
e2e_expect_http 500 "$(site_address blog)/" blog.local 'database'
e2e_fennox_ok start blog
expect_served blog "Road Blog"
e2e_expect_site_services "$sites/blog"

# ---- login needs the database: a site stored as running whose database is gone is started first
db_pid=$(e2e_processes_in "$sites/blog" | awk '$3 ~ /\/mariadbd$/ { print $1 }')
kill -KILL "$db_pid"
for _ in $(seq 50); do kill -0 "$db_pid" 2>/dev/null || break; sleep 0.1; done
e2e_fennox_ok login blog
[[ $E2E_OUT =~ ^http://blog\.local/\?fennox_magic=[0-9a-f]{32}$ ]] || e2e_fail "login after the kill printed '$E2E_OUT'"
expect_served blog "Road Blog"
e2e_expect_site_services "$sites/blog"

# ---- delete: folders, certificate folder, hosts entry, route and record gone; as an ordinary user
# the hosts line the administrator added stays, and delete says so with the line that removes it
e2e_fennox_ok delete blog
[[ $E2E_OUT == "deleted blog" ]] || e2e_fail "delete printed '$E2E_OUT'"
if [[ $who == root ]]; then
  e2e_expect_no_text "delete blog" "$E2E_ERR" "warning:"
else
  remove_line="sudo $helper remove-hosts-entry --site-id 1@$(cat "$data/hosts-owner")"
  [[ $E2E_ERR == "warning: blog.local stays in the hosts file — this change needs administrator rights, and neither pkexec nor passwordless sudo is available — run this once: $remove_line" ]] ||
    e2e_fail "delete without a way to remove the hosts line said: $E2E_ERR"
  grep -q 'blog\.local' /etc/hosts || e2e_fail "the hosts line went without the administrator"
  sh -c "${remove_line#sudo }" >"$E2E_TMP/logs/remove-line.out" 2>&1 </dev/null ||
    e2e_fail "the printed removal failed: $(cat "$E2E_TMP/logs/remove-line.out")"
fi
e2e_expect_no_processes "$sites/blog"
[[ ! -e $sites/blog ]] || e2e_fail "the site folder is still there"
[[ ! -e $data/ca/sites/blog.local ]] || e2e_fail "the certificate folder is still there"
e2e_expect_no_text "/etc/hosts" "$(cat /etc/hosts 2>/dev/null || true)" "blog.local"
e2e_expect_no_text "router.conf" "$(cat "$data/run/router/conf/router.conf" 2>/dev/null || true)" "blog.local"
e2e_fennox_ok list
e2e_expect_no_text "list" "$E2E_OUT" "blog"
if [[ $who == root ]]; then e2e_expect_http 503 http://127.0.0.1/ blog.local; fi
expect_served shop "Road Shop"

e2e_fennox_ok delete shop
# Nothing of fennox runs any more: no site service, no front proxy.
e2e_expect_no_processes "$data"
e2e_fennox_ok list
[[ $E2E_OUT == "(no sites yet)" ]] || e2e_fail "list after deleting both sites printed '$E2E_OUT'"
echo "road ($who): create, login, two sites, stop, start, recovery and delete passed"
