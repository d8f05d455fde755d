#!/usr/bin/env bash
# scripts/demo as an ordinary user (the account nobody), inside private namespaces so that the
# ports it takes are the namespace's own: it serves its site on a 127.0.0.1 port it names and
# prints a login link, and it sends the user to nothing that needs privileges, since it asks for
# none: no line names its stand-in helper, nor a command that would run it, nor a fennox command
# that outside the demo's environment would act on the user's own folders. Run as from a desktop
# (DISPLAY and WAYLAND_DISPLAY set, pkexec on PATH), it asks pkexec for nothing, so no password
# dialog comes up. `--clean` removes the demo again. The build's fennox runs from a build folder of
# the test's own, which nobody may write (the demo keeps its files in BUILD/demo).
#
# The checkout and the build folder may lie where nobody cannot enter (cloned below /root, or into a
# folder of mode 0700): nobody runs the demo from a copy of what it reads of the checkout, with the
# fixtures and the built mirror mounted into the test's own folders.
#
#   scripts/tests/demo_test.sh BUILD_DIR
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../tests/e2e/lib.sh
source "$repo/tests/e2e/lib.sh"
# Inside the namespaces the test runs from /: the build folder is made absolute first.
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 1 ]]; then set -- "$(realpath "$1")" "${@:2}"; fi
e2e_enter_namespaces "$@"

build=${1:?usage: demo_test.sh BUILD_DIR}
id nobody >/dev/null 2>&1 || e2e_skip "the account nobody does not exist"
[[ -x $build/src/cli/fennox ]] || e2e_fail "no fennox in $build/src/cli"
# Built (or found up to date) here, as root: the demo, run as nobody, only reads it.
E2E_MIRROR_DIR=$(e2e__mirror_dir)
export E2E_MIRROR_DIR

own=$E2E_TMP/build
mkdir -p "$own/src/cli"
cp "$build/CMakeCache.txt" "$own/"
cp "$build/src/cli/fennox" "$own/src/cli/"
chown -R nobody: "$own"

# What the demo reads of the checkout: itself, the harness it sources, and the mirror's scripts,
# which look at the WP-CLI stand-in and the fixtures to find the mirror up to date (the copies keep
# their times, so the mirror's stamp holds for them). The fixtures and the mirror, too large to
# copy, are mounted (in the test's private mount namespace) where the demo looks for them.
checkout=$E2E_TMP/checkout
mkdir -p "$checkout/tests" "$checkout/fixtures-cache" "$own/tests/e2e/mirror"
cp -a "$repo/scripts" "$checkout/"
cp -a "$repo/tests/e2e" "$checkout/tests/"
chmod -R a+rX "$checkout"
mount --bind -o ro "$(realpath "$repo/fixtures-cache")" "$checkout/fixtures-cache"
mount --bind -o ro "$E2E_MIRROR_DIR" "$own/tests/e2e/mirror"

# A pkexec that notes each call (and is refused, as a dismissed dialog is).
desktop=$E2E_TMP/desktop
mkdir -p "$desktop/bin" "$desktop/calls"
chown nobody: "$desktop/calls"
printf '#!/bin/sh\necho "$*" >>%s/calls/pkexec\nexit 126\n' "$desktop" >"$desktop/bin/pkexec"
chmod 0755 "$desktop/bin/pkexec"

# demo [ARGS...]: scripts/demo as nobody, from a desktop session; its output (both streams) in OUT,
# its exit status in STATUS. It finds the mirror where it looks by default, in its build folder.
demo() {
  STATUS=0
  OUT=$(cd "$own" && e2e_as_user env -u E2E_MIRROR_DIR FENNOX_BUILD_DIR="$own" DISPLAY=:0 WAYLAND_DISPLAY=wayland-0 \
    PATH="$desktop/bin:$PATH" bash "$checkout/scripts/demo" "$@" 2>&1 </dev/null) || STATUS=$?
  { echo "\$ scripts/demo $* (as nobody) -> $STATUS"; echo "$OUT"; } >>"$E2E_TMP/logs/demo.log"
}

demo
((STATUS == 0)) || e2e_fail "scripts/demo as nobody exited $STATUS: $OUT"
e2e_expect_text "the demo" "$OUT" '^created demo at http://demo\.local$'
e2e_expect_text "the demo" "$OUT" '^The demo site answers: http://127\.0\.0\.1:[0-9]+/ '
e2e_expect_text "the demo" "$OUT" '^Login link \(single use, valid for 5 minutes\): http://demo\.local/\?fennox_magic=[0-9a-f]{32}$'
# What fennox advises for a real install would, here, run the demo's helper that only fails.
for advice in "no-helper" "run this once" "fix-access" "fennox access"; do
  e2e_expect_no_text "the demo" "$OUT" "$advice"
done
e2e_expect_text "the demo" "$OUT" 'no privileges'
[[ ! -e $desktop/calls/pkexec ]] || e2e_fail "the demo asked pkexec: $(cat "$desktop/calls/pkexec")"

demo --clean
((STATUS == 0)) || e2e_fail "scripts/demo --clean exited $STATUS: $OUT"
[[ $OUT == "deleted demo" ]] || e2e_fail "scripts/demo --clean printed: $OUT"
[[ ! -e $own/demo ]] || e2e_fail "scripts/demo --clean left $own/demo"
[[ ! -e $desktop/calls/pkexec ]] || e2e_fail "scripts/demo --clean asked pkexec: $(cat "$desktop/calls/pkexec")"

echo "demo: an ordinary user's demo serves its site, advises nothing that needs privileges, and is cleaned away"
