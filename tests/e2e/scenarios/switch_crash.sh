#!/usr/bin/env bash
# Crash safety of the site changes: `fennox db` (MariaDB 10.11 <-> 10.5) or `fennox domain`
# (blog.local <-> news.local) is killed with SIGKILL at a random moment, round after round; after
# each kill the next `fennox start` brings the site back with all its content, on the old or the
# new version or domain, never empty, and `list` agrees with what answers. Runs as the ordinary
# user (the account nobody), each site on its own port.
#
#   scenarios/switch_crash.sh db|domain BUILD_DIR [ROUNDS]
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=../site_content.sh
source "$(dirname "$0")/../site_content.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 2 ]]; then set -- "$1" "$(realpath "$2")" "${@:3}"; fi
e2e_enter_namespaces "$@"

what=${1:?usage: switch_crash.sh db|domain BUILD_DIR [ROUNDS]}
build=${2:?usage: switch_crash.sh db|domain BUILD_DIR [ROUNDS]}
rounds=${3:-30}
[[ $what == db || $what == domain ]] || e2e_fail "switch_crash.sh: db or domain, not '$what'"

e2e_begin user "$build"

site=$XDG_DATA_HOME/fennox/sites/blog
base=http://127.0.0.1:10000

# The engine version and domain that `list` names for blog.
listed() {
  e2e_fennox_ok list
  awk '$1 == "blog" { print $2, $7 }' <<<"$E2E_OUT"
}

# The change that moves blog away from where it is now.
change_args() {
  local domain version
  read -r domain version < <(listed)
  if [[ $what == db ]]; then
    if [[ $version == "$E2E_MARIADB_VERSION" ]]; then echo "db blog mariadb $E2E_MARIADB_OLD_VERSION"
    else echo "db blog mariadb $E2E_MARIADB_VERSION"; fi
  else
    if [[ $domain == blog.local ]]; then echo "domain blog news.local"; else echo "domain blog blog.local"; fi
  fi
}

e2e_fennox_ok create blog --title "Crash Blog"
e2e_seed_content blog
e2e_expect_content "$base" blog.local

# One change without a kill: how long a change takes, so the kills fall inside it.
read -ra args < <(change_args)
started=$(date +%s%N)
e2e_fennox_ok "${args[@]}"
took_ms=$(( ($(date +%s%N) - started) / 1000000 ))
e2e_say "one $what change takes $took_ms ms"

outcomes=""
for round in $(seq "$rounds"); do
  read -ra args < <(change_args)
  delay_ms=$(( RANDOM % (took_ms + 200) ))
  "${E2E_AS[@]}" fennox "${args[@]}" >>"$E2E_TMP/logs/crash.log" 2>&1 </dev/null &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  if kill -KILL "$pid" 2>/dev/null; then outcome=killed; else outcome=finished; fi
  wait "$pid" 2>/dev/null || true
  outcomes+=" $outcome"

  e2e_fennox_ok start blog
  read -r domain version < <(listed)
  e2e_say "round $round: ${args[*]} $outcome after $delay_ms ms; now $domain on MariaDB $version"
  [[ $version == "$E2E_MARIADB_VERSION" || $version == "$E2E_MARIADB_OLD_VERSION" ]] ||
    e2e_fail "round $round: blog is listed on MariaDB '$version'"
  [[ $domain == blog.local || $domain == news.local ]] || e2e_fail "round $round: blog is listed at '$domain'"
  e2e_processes_in "$site" | grep -q "/runtimes/mariadb/$version/bin/mariadbd\$" ||
    e2e_fail "round $round: the running server is not the listed $version: $(e2e_processes_in "$site")"
  e2e_expect_content "$base" "$domain"
  [[ ! -e $site/db-switch.json && ! -e $site/domain-move.json ]] || e2e_fail "round $round: a journal is left after start"
done
[[ $outcomes == *killed* ]] || e2e_fail "no round killed the command:$outcomes"
echo "switch_crash ($what): $rounds rounds, content intact after every kill:$outcomes"
