#!/usr/bin/env bash
# A site that does not open in the browser: no hosts entry and the front proxy down. `access` shows
# why (and quietly brings the front proxy back when it may), `fix-access` repairs it through the
# helper, and `access` then shows every link of the chain in place.
#
#   scenarios/access.sh root|user BUILD_DIR
#
# root: the helper runs directly; the hosts entry is taken away and the front proxy stopped by
# hand, and `access` is run once while another command holds the instance lock (it must then leave
# the front proxy alone). At the end another web server on port 80 is not taken for the front
# proxy, and `fix-access` keeps saying what its repair could not do although the site answers.
# user: fennox runs as the account nobody, with its data in a folder of its own choosing
# (XDG_DATA_HOME, which sudo drops and nobody's passwd entry does not name), and whose `create`
# could neither write the hosts file nor bind port 80. Root has a site of its own, numbered 1 as
# nobody's is. `access` and `fix-access` without a way to elevate print the helper command lines to
# run by hand. With the hosts line an administrator added by hand, `login` and `adminer` say that
# their link cannot open while the front proxy may not bind port 80, and what to run; with the port
# grant an administrator gave the runtime-cache nginx by hand, `access` brings the front proxy up
# and no longer asks for the grant. The scenario then gives nobody passwordless sudo for the helper alone (in its private mount
# namespace), the printed port grant works as printed, and `fix-access` gets the hosts entry and
# the port capability of the runtime-cache nginx through it, after which the front proxy serves :80
# as nobody, while root's hosts line stays, whatever nobody's own grant of the helper asks. Last, nobody's own
# site under the name of a site of root's: no hosts line for it is asked for or offered by hand, and `create`,
# `access`, `login`, `adminer` and `fix-access` say whose the name is and that `fennox domain` gives the site
# a name of its own, which works as said.
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 2 ]]; then set -- "$1" "$(realpath "$2")" "${@:3}"; fi
e2e_enter_namespaces "$@"

who=${1:?usage: access.sh root|user BUILD_DIR}
build=${2:?usage: access.sh root|user BUILD_DIR}

e2e_begin "$who" "$build"

if [[ $who == user ]]; then
  # A data folder where neither the environment sudo keeps nor nobody's passwd entry points.
  export XDG_DATA_HOME=$E2E_TMP/custom-place/share
  mkdir -p "$XDG_DATA_HOME"
  e2e__own "$E2E_TMP/custom-place"
fi
data=$XDG_DATA_HOME/fennox
# A minimal system has no hosts file: then "before" is an empty one.
hosts_before=$(cat /etc/hosts 2>/dev/null || true)
proxy_pid_file=$data/run/router/logs/nginx.pid

report() {  # STARTED HOSTS RESOLVES PROXY BACKEND REACHABLE: the seven lines `access blog` prints
  # The backend line names where the site answers (the first port of config.toml's base).
  printf '%s\n' "domain        : blog.local" "started       : $1" "hosts entry   : $2" "resolves      : $3" \
    "front proxy   : $4" "site backend  : $5 (http://127.0.0.1:10000)" "reachable     : $6"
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

# root_fennox ARGS...: fennox as root with root's own folders (a second account on the machine);
# output in ROOT_OUT, the exit status must be 0.
root_home=$E2E_TMP/home-root-second
root_fennox() {
  ROOT_OUT=$(env HOME="$root_home" XDG_DATA_HOME="$root_home/.local/share" XDG_CONFIG_HOME="$root_home/.config" \
    XDG_CACHE_HOME="$root_home/.cache" WP_CLI_CACHE_DIR="$root_home/.wp-cli/cache" fennox "$@" 2>&1 </dev/null) ||
    e2e_fail "fennox $* as root exited non-zero: $ROOT_OUT"
}

e2e_fennox_ok create blog --title "Access Probe"

if [[ $who == root ]]; then
  # Undo what create did for access: the hosts entry and the front proxy.
  printf '%s\n' "$hosts_before" >/etc/hosts
  stop_front_proxy

  # While another command holds the instance lock, access only reports. The holder must be a fennox
  # program: an id that any other process got after a killed fennox left the file holds nothing.
  mkdir -p "$E2E_TMP/holder"
  cp "$(command -v sleep)" "$E2E_TMP/holder/fennox"
  "$E2E_TMP/holder/fennox" 600 &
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
  # Root's own site, site 1 of root's store as blog is site 1 of nobody's: its hosts line stays
  # whatever nobody's runs do. Root's front proxy is stopped by hand, so port 80 is free again.
  mkdir -p "$root_home/.config/fennox" "$root_home/.local/share" "$root_home/.cache" "$root_home/.wp-cli/cache"
  cp "$XDG_CONFIG_HOME/fennox/config.toml" "$root_home/.config/fennox/config.toml"
  root_fennox create shop --title "Root Shop"
  root_data=$root_home/.local/share/fennox
  root_key="1@$(cat "$root_data/hosts-owner")"
  root_line="127.0.0.1 shop.local # site:$root_key uid:0"
  grep -Fxq "$root_line" /etc/hosts || e2e_fail "root's create wrote no line of its own: $(cat /etc/hosts)"
  proxy_pid_file=$root_data/run/router/logs/nginx.pid stop_front_proxy

  # Without a way to elevate, access names the line that grants the port, for an administrator to run.
  helper=$E2E_TMP/prefix/libexec/fennox-helper
  nginx=$data/runtimes/nginx/$E2E_NGINX_VERSION/nginx
  e2e_fennox_ok access blog
  expect_lines "access" "$(report yes NO NO NO yes NO)" "$E2E_OUT"
  expect_lines "access warnings" "$not_in_hosts
warning: the front proxy is not serving on 80 — granting it permission to bind 80/443 needs administrator rights — run this once: sudo $helper allow-port-bind --exe $nginx" "$E2E_ERR"

  # Without a way to elevate, fix-access fails and says what to run by hand, the key naming nobody's
  # data folder; it never sends the user back to itself.
  e2e_fennox_fails 1 fix-access blog
  expect_lines "fix-access without elevation" "reachable     : NO" "$E2E_OUT"
  owner=$(cat "$data/hosts-owner")
  e2e_expect_text "fix-access without elevation: the hosts hint" "$E2E_ERR" \
    "^warning: hosts file: .* — run this once: sudo $helper add-hosts-entry --site-id 1@$owner --hostname blog.local --ip 127.0.0.1\$"
  grant_hint=$(sed -n 's/^warning: could not grant nginx the privileged ports: .* — run this once: //p' <<<"$E2E_ERR")
  [[ $grant_hint == "sudo $helper allow-port-bind --exe $nginx" ]] || e2e_fail "the port grant hint is '$grant_hint': $E2E_ERR"
  e2e_expect_no_text "fix-access without elevation: no advice to run itself" "$E2E_ERR" "fennox fix-access"
  e2e_expect_text "fix-access without elevation: its error" "$(tail -n 1 <<<"$E2E_ERR")" \
    '^Error: blog is still not reachable at blog\.local; the warnings above say what stands in the way$'

  # The links login and adminer print cannot open while the name does not resolve: each says so, and
  # what to run.
  hosts_line="sudo $helper add-hosts-entry --site-id 1@$owner --hostname blog.local --ip 127.0.0.1"
  for command in login adminer; do
    e2e_fennox_ok "$command" blog
    grep -Fxq -- "warning: blog.local does not resolve on this machine yet, so this link cannot open — adding it to the hosts file needs administrator rights — run this once: $hosts_line" <<<"$E2E_ERR" ||
      e2e_fail "$command without a hosts entry did not say why its link cannot open: $E2E_ERR"
  done

  # The administrator adds that hosts line by hand (as root): the name resolves, yet the front proxy
  # may not bind port 80, so the links still cannot open; each command says so, and what to run.
  hosts_root_only=$(cat /etc/hosts)
  sh -c "${hosts_line#sudo }" >"$E2E_TMP/logs/hosts-line.out" 2>&1 </dev/null ||
    e2e_fail "the printed hosts line failed: $(cat "$E2E_TMP/logs/hosts-line.out")"
  for command in login adminer; do
    e2e_fennox_ok "$command" blog
    expect_lines "$command with the name resolving and no port grant" \
      "warning: this link cannot open yet: the front proxy is not serving on 80 — granting it permission to bind 80/443 needs administrator rights — run this once: sudo $helper allow-port-bind --exe $nginx" "$E2E_ERR"
  done
  # fix-access is to write nobody's own line later.
  printf '%s\n' "$hosts_root_only" >/etc/hosts

  # The administrator grants the port by hand (as root) with the line access printed: access then
  # sees the grant, brings the front proxy up as nobody, and asks for nothing more than the hosts entry.
  sh -c "${grant_hint#sudo }" >"$E2E_TMP/logs/grant-line.out" 2>&1 </dev/null ||
    e2e_fail "the printed port grant failed as root: $(cat "$E2E_TMP/logs/grant-line.out")"
  e2e_fennox_ok access blog
  expect_lines "access after the grant by hand" "$(report yes NO NO yes yes NO)" "$E2E_OUT"
  expect_lines "access after the grant by hand: warnings" "$not_in_hosts" "$E2E_ERR"
  [[ $(stat -c %u "/proc/$(cat "$proxy_pid_file")") == $(id -u nobody) ]] || e2e_fail "the front proxy access started does not run as nobody"
  stop_front_proxy
  setcap -r "$nginx"

  # Passwordless sudo for the helper alone, in this mount namespace only: a private copy of the
  # sudoers folder. nobody's passwd entry keeps its home: the elevated helper finds the data folder
  # from the paths it is given.
  mkdir -p "$E2E_TMP/private/sudoers.d"
  cp -a /etc/sudoers.d/. "$E2E_TMP/private/sudoers.d/" 2>/dev/null || true
  echo "nobody ALL=(root) NOPASSWD: $helper" >"$E2E_TMP/private/sudoers.d/fennox-e2e"
  chmod 0440 "$E2E_TMP/private/sudoers.d/fennox-e2e"
  mount --bind "$E2E_TMP/private/sudoers.d" /etc/sudoers.d
  e2e_run sudo -n -l "$helper" >/dev/null || e2e_fail "nobody may not run the helper through sudo"
  if e2e_run sudo -n true 2>/dev/null; then e2e_fail "nobody may run more than the helper through sudo"; fi
  [[ $(getent passwd nobody | cut -d: -f6) != "$HOME" ]] || e2e_fail "nobody's passwd entry names the data folder's home"

  # The printed command works as printed; the grant is then taken back, for fix-access to make.
  e2e_run sh -c "$grant_hint" >"$E2E_TMP/logs/grant-hint.out" 2>&1 </dev/null ||
    e2e_fail "the printed port grant failed: $(cat "$E2E_TMP/logs/grant-hint.out")"
  getcap "$nginx" | grep -q 'cap_net_bind_service' || e2e_fail "the printed port grant gave no capability"
  setcap -r "$nginx"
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
  getcap "$nginx" | grep -q 'cap_net_bind_service' || e2e_fail "the runtime-cache nginx has no port capability: $(getcap "$nginx")"
  proxy_pid=$(cat "$proxy_pid_file")
  [[ $(stat -c %u "/proc/$proxy_pid") == $(id -u nobody) ]] || e2e_fail "the front proxy does not run as nobody"

  # Both sites numbered 1 keep their lines; root's report still finds its entry, and does not take
  # nobody's front proxy (which has no route for shop.local) for its own.
  grep -Fxq "127.0.0.1 blog.local # site:1@$owner uid:$(id -u nobody)" /etc/hosts ||
    e2e_fail "nobody's line is missing: $(cat /etc/hosts)"
  grep -Fxq "$root_line" /etc/hosts || e2e_fail "nobody's fix-access took root's line: $(cat /etc/hosts)"

  # Root's owner id is there for anyone to read, yet nobody's grant cannot take root's line away
  # or point its name elsewhere: the helper knows whom it runs for. Nor can a line under nobody's
  # own key, sorted before root's, name shop.local in any letter case.
  for args in "remove-hosts-entry --site-id $root_key" \
    "add-hosts-entry --site-id $root_key --hostname shop.local --ip 127.0.0.2" \
    "add-hosts-entry --site-id 0@$owner --hostname Shop.Local --ip 127.0.0.2" \
    "add-hosts-entry --site-id 0@$owner --hostname shop.local --ip 127.0.0.2"; do
    # shellcheck disable=SC2086 # the words of the command line
    if refusal=$(e2e_run sudo -n "$helper" $args 2>&1 </dev/null); then
      e2e_fail "nobody's sudo $args changed root's line: $refusal"
    fi
    [[ $refusal == *'"code":"invalid_argument"'*"written by another account (uid 0)"* ]] ||
      e2e_fail "nobody's sudo $args was refused with: $refusal"
  done
  grep -Fxq "$root_line" /etc/hosts || e2e_fail "nobody's grant changed root's line: $(cat /etc/hosts)"
  [[ $(getent hosts shop.local) == "127.0.0.1 "* ]] ||
    e2e_fail "shop.local answers $(getent hosts shop.local) instead of root's address: $(cat /etc/hosts)"
  root_fennox access shop
  e2e_expect_text "root's access shop" "$ROOT_OUT" "^hosts entry   : yes\$"
  e2e_expect_text "root's access shop" "$ROOT_OUT" "^front proxy   : NO\$"

  # Deleting nobody's site takes only its own line.
  e2e_fennox_ok delete blog
  if grep -Fq "blog.local" /etc/hosts; then e2e_fail "delete left nobody's line: $(cat /etc/hosts)"; fi
  grep -Fxq "$root_line" /etc/hosts || e2e_fail "nobody's delete took root's line: $(cat /etc/hosts)"

  # A name that root's line holds: root's site dup, served by root's front proxy, and nobody's own dup. The
  # helper would refuse nobody a line for dup.local, so none is asked for or offered to run by hand; every command
  # that speaks of the name says whose it is and what nobody can do, and does not take root's line for dup's.
  # nobody's front proxy gives port 80 up, and its nginx the port grant: this part is about the name alone.
  stop_front_proxy
  setcap -r "$nginx"
  root_fennox create dup --title "Root Dup"
  root_dup_line="127.0.0.1 dup.local # site:2@$(cat "$root_data/hosts-owner") uid:0"
  grep -Fxq "$root_dup_line" /etc/hosts || e2e_fail "root's create dup wrote no line of its own: $(cat /etc/hosts)"
  taken="warning: another account's hosts line (uid 0) holds dup.local, so the name leads to that account's site — “fennox domain dup <DOMAIN>” gives dup a name of its own"
  e2e_fennox_ok create dup --title "Nobody Dup"
  grep -Fxq -- "$taken" <<<"$E2E_ERR" || e2e_fail "create dup did not say whose dup.local is: $E2E_ERR"
  e2e_expect_no_text "create dup" "$E2E_ERR" "add-hosts-entry"
  e2e_expect_no_text "create dup" "$E2E_ERR" "dup.local will not resolve"
  if grep -Eq "dup\.local # site:[^ ]*@$owner " /etc/hosts; then e2e_fail "nobody got a line for root's name: $(cat /etc/hosts)"; fi
  e2e_expect_http 200 http://dup.local/ dup.local '<title>[^<]*Root Dup'

  e2e_fennox_ok access dup
  for line in "started       : yes" "hosts entry   : NO" "resolves      : yes" "front proxy   : NO" "reachable     : NO"; do
    grep -Fxq -- "$line" <<<"$E2E_OUT" || e2e_fail "access dup did not print '$line': $E2E_OUT"
  done
  grep -Fxq -- "$taken" <<<"$E2E_ERR" || e2e_fail "access dup did not say whose dup.local is: $E2E_ERR"
  for command in login adminer; do
    e2e_fennox_ok "$command" dup
    expect_lines "$command dup" "$taken" "$E2E_ERR"
  done
  e2e_fennox_fails 1 fix-access dup
  grep -Fxq -- "$taken" <<<"$E2E_ERR" || e2e_fail "fix-access dup did not say whose dup.local is: $E2E_ERR"
  e2e_expect_no_text "fix-access dup" "$E2E_ERR" "add-hosts-entry"

  # The way out it names: a name of dup's own, whose line nobody's grant writes.
  e2e_fennox_ok domain dup dup.test
  e2e_expect_no_text "domain dup" "$E2E_ERR" "holds dup"
  grep -Eq "^127\.0\.0\.1 dup\.test # site:[0-9]+@$owner uid:$(id -u nobody)\$" /etc/hosts ||
    e2e_fail "domain dup wrote no line for dup.test: $(cat /etc/hosts)"
  e2e_fennox_ok access dup
  grep -Fxq -- "hosts entry   : yes" <<<"$E2E_OUT" || e2e_fail "access dup after the domain change: $E2E_OUT"
  e2e_fennox_ok delete dup
  e2e_expect_no_text "delete dup" "$E2E_ERR" "stays in the hosts file"
  if grep -Fq "dup.test" /etc/hosts; then e2e_fail "delete dup left nobody's line: $(cat /etc/hosts)"; fi
  grep -Fxq "$root_dup_line" /etc/hosts || e2e_fail "nobody's runs took root's line: $(cat /etc/hosts)"
else
  # Another web server on port 80 is not the front proxy: the report says so.
  stop_front_proxy
  mkdir -p "$E2E_TMP/other-server"
  echo "another server" >"$E2E_TMP/other-server/index.html"
  setsid "$E2E_PHP" -n -S 127.0.0.1:80 -t "$E2E_TMP/other-server" </dev/null >>"$E2E_TMP/logs/other-server.log" 2>&1 &
  other_server=$!
  for _ in $(seq 100); do e2e__port_busy 80 && break; sleep 0.1; done
  e2e_fennox_ok access blog
  expect_lines "access with another server on 80" "$(report yes yes yes NO yes NO)" "$E2E_OUT"
  expect_lines "access with another server on 80: warnings" \
    "warning: the front proxy is not serving on 80 — another program holds port 80" "$E2E_ERR"
  kill -TERM -- "-$other_server" 2>/dev/null || kill "$other_server"
  wait "$other_server" 2>/dev/null || true
  for _ in $(seq 100); do e2e__port_busy 80 || break; sleep 0.1; done

  # The name resolves through a line of its own, the helper cannot write the managed block: the
  # site is reachable, and fix-access still says what its repair could not do.
  printf '%s\n127.0.0.1 blog.local\n' "$hosts_before" >/etc/hosts
  printf '#!/bin/sh\necho "no reply" >&2\nexit 1\n' >"$E2E_TMP/bin/broken-helper"
  chmod 0755 "$E2E_TMP/bin/broken-helper"
  FENNOX_HELPER=$E2E_TMP/bin/broken-helper e2e_fennox_ok fix-access blog
  expect_lines "fix-access with a broken helper" "reachable     : yes" "$E2E_OUT"
  e2e_expect_text "fix-access with a broken helper: warnings" "$E2E_ERR" \
    "^warning: hosts file: helper produced no usable response \\(exit 1\\): no reply — run this once: "

  # A delete whose helper cannot remove the site's managed line still deletes the site, and says that
  # the line stays, with the line that removes it.
  e2e_fennox_ok fix-access blog
  owner=$(cat "$data/hosts-owner")
  grep -q "^127\\.0\\.0\\.1 blog\\.local # site:1@$owner " /etc/hosts || e2e_fail "fix-access wrote no managed line: $(cat /etc/hosts)"
  FENNOX_HELPER=$E2E_TMP/bin/broken-helper e2e_fennox_ok delete blog
  expect_lines "delete with a broken helper" "deleted blog" "$E2E_OUT"
  expect_lines "delete with a broken helper: warnings" \
    "warning: blog.local stays in the hosts file — helper produced no usable response (exit 1): no reply — run this once: $E2E_TMP/bin/broken-helper remove-hosts-entry --site-id 1@$owner" "$E2E_ERR"
  grep -q "^127\\.0\\.0\\.1 blog\\.local # site:1@$owner " /etc/hosts || e2e_fail "the managed line went although the helper failed"
  [[ ! -e $data/sites/blog ]] || e2e_fail "delete with a broken helper left the site folder"
  e2e_fennox_ok list
  [[ $E2E_OUT == "(no sites yet)" ]] || e2e_fail "delete with a broken helper left the record: $E2E_OUT"
fi

echo "PASS"
