#!/usr/bin/env bash
# An ordinary account whose runtime-cache nginx was granted the privileged ports, as the README and
# `create` tell (by root, here with the helper line `create` prints). The front proxy runs that file
# and keeps the grant; every site's web server runs the same file and must not: a process started
# from a file that carries a capability is hidden from its own user (its program, working folder
# and descriptors), and fennox would no longer know it for the site's. After the grant, `stop` and
# `start` of a site and a second `create`: each site's servers are known as its own (`list`,
# `access`, `login`), the front proxy serves the sites on 80, its access log past 4 MiB is cut by a
# `start`, a site's own log too, and `stop` and `delete` end every server of a site, leaving its
# ports free. Then a web server that an earlier build started with the grant (hidden, with the
# command line and pid file fennox gives it) is still the site's: `list` and `access` count it, its
# log is cut, and `stop`, `start` and `delete` end it.
#
#   scenarios/port_grant.sh user BUILD_DIR
#
# Only an ordinary account: root may look into any process, hidden or not.
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 2 ]]; then set -- "$1" "$(realpath "$2")" "${@:3}"; fi
e2e_enter_namespaces "$@"

who=${1:?usage: port_grant.sh user BUILD_DIR}
build=${2:?usage: port_grant.sh user BUILD_DIR}
[[ $who == user ]] || e2e_fail "port_grant.sh runs as an ordinary user only, not '$who'"

e2e_begin "$who" "$build"
command -v getcap >/dev/null || e2e_skip "missing getcap (libcap2-bin)"
data=$XDG_DATA_HOME/fennox
sites=$data/sites
router=$data/run/router
helper=$E2E_TMP/prefix/libexec/fennox-helper
limit=$((4 << 20))
nobody_uid=$(id -u nobody)

size_of() { stat -c %s "$1"; }
# Whether process PID runs (a zombie has ended).
runs() { grep -Eq '^State:[[:space:]]+[^ZX]' "/proc/$1/status" 2>/dev/null; }
port_open() { (: <"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# The status column `list` gives site NAME.
listed() {
  e2e_fennox_ok list
  awk -v name="$1" '$1 == name { print $3 }' <<<"$E2E_OUT"
}
expect_running() {  # NAME
  local status
  status=$(listed "$1")
  [[ $status == running ]] || e2e_fail "list says '$status' for $1, whose servers answer: $(e2e_processes_in "$sites/$1")"
}
# The pid of the site's web server master, as its pid file names it.
web_pid() { cat "$sites/$1/run/nginx.pid"; }
# Whether the account may read the process's program (the kernel hides it from its own user when
# it was started from a file that carries a capability).
visible_to_user() { e2e_as_user readlink "/proc/$1/exe" >/dev/null 2>&1; }
# Every web server process of site NAME (master and workers: its process group) gained nothing on
# exec and stays visible to its own user.
expect_visible_web_server() {
  local master member
  master=$(web_pid "$1")
  for member in $(pgrep -g "$master"); do
    visible_to_user "$member" || e2e_fail "the web server of $1 (pid $member) is hidden from its own user"
    grep -Eq '^NoNewPrivs:[[:space:]]+1$' "/proc/$member/status" || e2e_fail "the web server of $1 (pid $member) may gain privileges"
    grep -Eq '^CapEff:[[:space:]]+0+$' "/proc/$member/status" || e2e_fail "the web server of $1 (pid $member) holds capabilities"
  done
}
expect_ports_free() {  # NAME PORT...
  local name=$1 port
  shift
  for port in "$@"; do
    if port_open "$port"; then e2e_fail "something still listens on port $port of $name: $(e2e_processes_in "$sites/$name")"; fi
  done
}
site_ports() {  # NAME: the web, PHP and database ports
  local http
  http=$(e2e_site_column "$1" http_port)
  echo "$http $((http + 1000)) $((http + 2000))"
}

# ---- Before the grant: a site, served on its own port; the front proxy may not bind 80
e2e_fennox_ok create one --title "Granted One"
nginx=$data/runtimes/nginx/$E2E_NGINX_VERSION/nginx
grant_line=$(grep -o "sudo $helper allow-port-bind --exe [^ ]*" <<<"$E2E_ERR" | head -n 1)
[[ $grant_line == "sudo $helper allow-port-bind --exe $nginx" ]] || e2e_fail "create printed no port grant line: $E2E_ERR"

# ---- The grant, given by root as printed
sh -c "${grant_line#sudo }" >"$E2E_TMP/logs/grant.out" 2>&1 </dev/null || e2e_fail "the port grant failed: $(cat "$E2E_TMP/logs/grant.out")"
getcap "$nginx" | grep -q cap_net_bind_service || e2e_fail "the grant gave the runtime-cache nginx no capability: $(getcap "$nginx")"

e2e_fennox_ok stop one
e2e_fennox_ok start one
e2e_fennox_ok create two --title "Granted Two"
read -r one_http one_php one_db <<<"$(site_ports one)"
read -r two_http two_php two_db <<<"$(site_ports two)"

# ---- Each site answers on its own port and its servers are its own
e2e_expect_http 200 "http://127.0.0.1:$one_http/" one.local '<title>[^<]*Granted One'
e2e_expect_http 200 "http://127.0.0.1:$two_http/" two.local '<title>[^<]*Granted Two'
for name in one two; do
  e2e_expect_site_services "$sites/$name"
  expect_visible_web_server "$name"
  expect_running "$name"
done
e2e_fennox_ok access one
e2e_expect_text "access one" "$E2E_OUT" '^started       : yes$'
e2e_expect_no_text "access one" "$E2E_ERR" "is not started"
web_before=$(web_pid one)
e2e_fennox_ok login one
e2e_expect_no_text "login one" "$E2E_ERR" "already in use"
[[ $(web_pid one) == "$web_before" ]] || e2e_fail "login started one again although it ran"

# ---- The front proxy keeps its grant: it serves the sites on 80 as the account
proxy=$(cat "$router/logs/nginx.pid")
[[ $(stat -c %u "/proc/$proxy") == "$nobody_uid" ]] || e2e_fail "the front proxy does not run as nobody"
grep -Eq '^CapEff:[[:space:]]+0*[1-9a-f][0-9a-f]*$' "/proc/$proxy/status" || e2e_fail "the front proxy holds no capability"
e2e_expect_http 200 http://127.0.0.1/ one.local '<title>[^<]*Granted One'
e2e_expect_http 200 http://127.0.0.1/ two.local '<title>[^<]*Granted Two'

# ---- Logs past 4 MiB: the front proxy's access log is cut by a start, the site's by access
e2e_fill_log "$router/logs/access.log" $((limit + 65536))
e2e_fennox_ok start one
(($(size_of "$router/logs/access.log") <= limit)) || e2e_fail "the front proxy's access.log holds $(size_of "$router/logs/access.log") bytes after a start"
tail -n1 "$router/logs/access.log.1" | grep -q '^filler line' || e2e_fail "the front proxy's access.log.1 does not end with the log's last lines"
e2e_fill_log "$sites/one/logs/nginx-access.log" $((limit + 65536))
e2e_fennox_ok access one
(($(size_of "$sites/one/logs/nginx-access.log") <= limit)) || e2e_fail "one's nginx-access.log holds $(size_of "$sites/one/logs/nginx-access.log") bytes after access"
e2e_expect_http 200 http://127.0.0.1/ one.local '<title>[^<]*Granted One'

# ---- stop ends every server of one, delete every server of two
e2e_fennox_ok stop one
e2e_expect_no_text "stop one" "$E2E_ERR" "another program listens"
# shellcheck disable=SC2086 # the port words
expect_ports_free one $one_http $one_php $one_db
e2e_expect_no_processes "$sites/one"
[[ $(listed one) == stopped ]] || e2e_fail "list does not say stopped for one after stop"
e2e_fennox_ok delete two
# shellcheck disable=SC2086
expect_ports_free two $two_http $two_php $two_db
e2e_expect_no_processes "$sites/two"
e2e_expect_http 503 http://127.0.0.1/ one.local

# ---- A web server an earlier build started with the grant, hidden from its own user
# start_hidden NAME: the site's nginx ended and started again as an earlier build did, from the
# capable file with the command line, working folder and pid file that fennox gives it.
start_hidden() {
  local name=$1 site=$sites/$1 old _
  old=$(web_pid "$name")
  kill -QUIT "$old"
  for _ in $(seq 100); do runs "$old" || break; sleep 0.1; done
  ! runs "$old" || e2e_fail "the web server of $name did not quit"
  (cd "$site" && e2e_run setsid sh -c 'echo $$ >run/nginx.pid; exec "$0" -p "$1" -c "$1/conf/nginx/site.conf" -e stderr' \
    "$nginx" "$site" </dev/null >>"$site/logs/nginx.stderr.log" 2>&1 &)
  for _ in $(seq 100); do port_open "$(e2e_site_column "$name" http_port)" && break; sleep 0.1; done
  visible_to_user "$(web_pid "$name")" && e2e_fail "the web server started from the capable file is not hidden"
  e2e_expect_http 200 "http://127.0.0.1:$(e2e_site_column "$name" http_port)/" "$name.local"
}
e2e_fennox_ok start one
start_hidden one
expect_running one
# Its log is cut as well: the hidden master and its workers are held still for it, then go on.
e2e_fill_log "$sites/one/logs/nginx-access.log" $((limit + 65536))
e2e_fennox_ok access one
e2e_expect_text "access one (hidden web server)" "$E2E_OUT" '^started       : yes$'
(($(size_of "$sites/one/logs/nginx-access.log") <= limit)) ||
  e2e_fail "one's nginx-access.log holds $(size_of "$sites/one/logs/nginx-access.log") bytes after access (hidden web server)"
e2e_expect_http 200 "http://127.0.0.1:$one_http/" one.local '<title>[^<]*Granted One'
e2e_expect_http 200 http://127.0.0.1/ one.local '<title>[^<]*Granted One'
e2e_fennox_ok stop one
e2e_expect_no_text "stop one (hidden web server)" "$E2E_ERR" "another program listens"
# shellcheck disable=SC2086
expect_ports_free one $one_http $one_php $one_db
e2e_expect_no_processes "$sites/one"

# A start replaces it with a web server that gained nothing.
e2e_fennox_ok start one
start_hidden one
hidden=$(web_pid one)
e2e_fennox_ok start one
! runs "$hidden" || e2e_fail "start left the hidden web server of one running"
expect_visible_web_server one
e2e_expect_http 200 "http://127.0.0.1:$one_http/" one.local '<title>[^<]*Granted One'

start_hidden one
e2e_fennox_ok delete one
# shellcheck disable=SC2086
expect_ports_free one $one_http $one_php $one_db
e2e_expect_no_processes "$sites/one"

echo "PASS"
