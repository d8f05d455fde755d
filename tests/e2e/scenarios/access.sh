#!/usr/bin/env bash
# A site that does not open in the browser: no hosts entry and the front proxy down. `access` shows
# why (and quietly brings the front proxy back when it may), `fix-access` repairs it through the
# helper, and `access` then shows every link of the chain in place.
#
#   scenarios/access.sh root|user BUILD_DIR
#
# root: the helper runs directly; the hosts entry is taken away and the front proxy stopped by
# hand, and `access` is run once while another command holds the instance lock (it must then leave
# the front proxy alone). user: fennox runs as the account nobody, whose `create` could neither
# write the hosts file nor bind port 80; then the scenario gives nobody passwordless sudo for the
# helper alone (in its private mount namespace), and `fix-access` gets the hosts entry and the port
# capability of the runtime-cache nginx through it, after which the front proxy serves :80 as nobody.
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 2 ]]; then set -- "$1" "$(realpath "$2")" "${@:3}"; fi
e2e_enter_namespaces "$@"

who=${1:?usage: access.sh root|user BUILD_DIR}
build=${2:?usage: access.sh root|user BUILD_DIR}

e2e_begin "$who" "$build"

data=$XDG_DATA_HOME/fennox
# A minimal system has no hosts file: then "before" is an empty one.
hosts_before=$(cat /etc/hosts 2>/dev/null || true)
proxy_pid_file=$data/run/router/logs/nginx.pid

report() {  # STARTED HOSTS RESOLVES PROXY BACKEND REACHABLE: the seven lines `access blog` prints
  printf '%s\n' "domain        : blog.local" "started       : $1" "hosts entry   : $2" "resolves      : $3" \
    "front proxy   : $4" "site backend  : $5" "reachable     : $6"
}
expect_lines() {  # NAME WANT GOT
  [[ $3 == "$2" ]] || e2e_fail "$1 printed:
$3
instead of:
$2"
}
not_in_hosts="warning: blog.local is not in the hosts file, so the browser cannot resolve it"

stop_front_proxy() {
  local pid _
  pid=$(cat "$proxy_pid_file" 2>/dev/null) || return 0
  kill -QUIT "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  e2e_fail "the front proxy (pid $pid) did not stop"
}

e2e_fennox_ok create blog --title "Access Probe"

if [[ $who == root ]]; then
  # Undo what create did for access: the hosts entry and the front proxy.
  printf '%s\n' "$hosts_before" >/etc/hosts
  stop_front_proxy

  # While another command holds the instance lock, access only reports.
  sleep 600 &
  holder=$!
  echo "$holder" >"$data/run/fennox.lock"
  e2e_fennox_ok access blog
  expect_lines "access (lock held)" "$(report yes NO NO NO yes NO)" "$E2E_OUT"
  expect_lines "access (lock held) warnings" "$not_in_hosts
warning: the front proxy is not serving on 80" "$E2E_ERR"
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  rm -f "$data/run/fennox.lock"

  # Free to take the lock, access brings the front proxy back without asking anything.
  e2e_fennox_ok access blog
  expect_lines "access" "$(report yes NO NO yes yes NO)" "$E2E_OUT"
  expect_lines "access warnings" "$not_in_hosts" "$E2E_ERR"
  [[ ! -e $data/run/fennox.lock ]] || e2e_fail "access left the instance lock behind"
  stop_front_proxy
else
  e2e_fennox_ok access blog
  expect_lines "access" "$(report yes NO NO NO yes NO)" "$E2E_OUT"
  expect_lines "access warnings" "$not_in_hosts
warning: the front proxy is not serving on 80 — “Fix site access” will grant it permission to bind 80/443 (asks for your password once)" "$E2E_ERR"

  # Passwordless sudo for the helper alone, in this mount namespace only: private copies of the
  # sudoers folder and of the account list (where nobody gets the home its fennox data lies in,
  # which is how the elevated helper finds the folder its paths must lie inside).
  helper=$E2E_TMP/prefix/libexec/fennox-helper
  mkdir -p "$E2E_TMP/private/sudoers.d"
  cp -a /etc/sudoers.d/. "$E2E_TMP/private/sudoers.d/" 2>/dev/null || true
  echo "nobody ALL=(root) NOPASSWD: $helper" >"$E2E_TMP/private/sudoers.d/fennox-e2e"
  chmod 0440 "$E2E_TMP/private/sudoers.d/fennox-e2e"
  mount --bind "$E2E_TMP/private/sudoers.d" /etc/sudoers.d
  awk -F: -v OFS=: -v home="$HOME" '$1 == "nobody" { $6 = home } { print }' /etc/passwd >"$E2E_TMP/private/passwd"
  chmod 0644 "$E2E_TMP/private/passwd"
  mount --bind "$E2E_TMP/private/passwd" /etc/passwd
  e2e_run sudo -n -l "$helper" >/dev/null || e2e_fail "nobody may not run the helper through sudo"
  if e2e_run sudo -n true 2>/dev/null; then e2e_fail "nobody may run more than the helper through sudo"; fi
fi

# ---- fix-access: the hosts entry, the port grant where needed, and the front proxy
e2e_fennox_ok fix-access blog
expect_lines "fix-access" "reachable     : yes" "$E2E_OUT"
expect_lines "fix-access warnings" "" "$E2E_ERR"
grep -Eq "^127\\.0\\.0\\.1[[:space:]]+blog\\.local\\b" /etc/hosts || e2e_fail "fix-access wrote no hosts entry"

e2e_fennox_ok access blog
expect_lines "access after the repair" "$(report yes yes yes yes yes yes)" "$E2E_OUT"
expect_lines "access after the repair: warnings" "" "$E2E_ERR"
e2e_expect_http 200 http://blog.local/ blog.local '<title>[^<]*Access Probe'

if [[ $who == user ]]; then
  nginx=$data/runtimes/nginx/$E2E_NGINX_VERSION/nginx
  getcap "$nginx" | grep -q 'cap_net_bind_service' || e2e_fail "the runtime-cache nginx has no port capability: $(getcap "$nginx")"
  proxy_pid=$(cat "$proxy_pid_file")
  [[ $(stat -c %u "/proc/$proxy_pid") == $(id -u nobody) ]] || e2e_fail "the front proxy does not run as nobody"
fi

echo "PASS"
