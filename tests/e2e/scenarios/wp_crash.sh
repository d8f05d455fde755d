#!/usr/bin/env bash
# Crash safety of the WordPress switch: `fennox wp` is killed with SIGKILL at a random moment, round
# after round, alternating between two versions; after each kill the next `fennox start` brings the
# site back, on the old or the new version, with its post, uploaded file and tagline, and leaves no
# unfinished switch behind.
#
#   scenarios/wp_crash.sh root|user BUILD_DIR [ROUNDS]
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=../site_content.sh
source "$(dirname "$0")/../site_content.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 2 ]]; then set -- "$1" "$(realpath "$2")" "${@:3}"; fi
e2e_enter_namespaces "$@"

who=${1:?usage: wp_crash.sh root|user BUILD_DIR [ROUNDS]}
build=${2:?usage: wp_crash.sh root|user BUILD_DIR [ROUNDS]}
rounds=${3:-30}

e2e_begin "$who" "$build"
[[ -n ${E2E_WORDPRESS_NEW_VERSION:-} ]] ||
  e2e_skip "the mirror holds no WordPress of Debian 13 (scripts/fetch-fixtures fetches it)"

data=$XDG_DATA_HOME/fennox
site=$data/sites/blog
if [[ $who == root ]]; then base=http://127.0.0.1; else base=http://127.0.0.1:10000; fi
versions=("$E2E_WORDPRESS_NEW_VERSION" "$E2E_WORDPRESS_VERSION")
now_ms() { echo $(($(date +%s%N) / 1000000)); }

e2e_fennox_ok create blog --title "Crash Blog"
e2e_seed_content blog

# One switch there and back, uninterrupted, to know how long a switch takes.
t0=$(now_ms)
e2e_fennox_ok wp blog "${versions[0]}"
e2e_fennox_ok wp blog "${versions[1]}"
span=$((($(now_ms) - t0) / 2))
e2e_say "a switch takes ${span} ms; killing within $((span + span / 4)) ms"

killed_during_change=0
for round in $(seq "$rounds"); do
  target=${versions[round % 2]}
  delay=$((RANDOM * 32768 + RANDOM))
  delay=$((delay % (span + span / 4)))
  "${E2E_AS[@]}" fennox wp blog "$target" </dev/null >>"$E2E_TMP/logs/crash.log" 2>&1 &
  pid=$!
  sleep "$(awk -v ms="$delay" 'BEGIN { printf "%.3f", ms / 1000 }')"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [[ -e $site/wordpress-switch.json ]] && killed_during_change=$((killed_during_change + 1))

  e2e_fennox_ok start blog
  [[ ! -e $site/wordpress-switch.json && ! -e $site/wordpress-switch ]] ||
    e2e_fail "round $round (killed after $delay ms): start left the unfinished switch"
  e2e_expect_content "$base" blog.local
  e2e_fennox_ok list
  e2e_expect_text "round $round" "$E2E_OUT" \
    "^blog +blog\\.local +running .* wp (${versions[0]//./\\.}|${versions[1]//./\\.})\$"
done
e2e_say "$killed_during_change of $rounds kills came while the switch was changing the site"
((killed_during_change > 0)) || e2e_fail "no kill came while the switch was changing the site"
echo "wp crash ($who): $rounds kills, the site came back with its content after each"
