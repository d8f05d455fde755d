#!/usr/bin/env bash
# scripts/setup with a package install that fails: the service policy it put in place for the install
# must be gone afterwards, and a policy that was there before must stay. The package tools are stand-ins.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
cat >"$work/bin/id" <<'SH'
#!/bin/sh
echo 0
SH
cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
exit 1
SH
# apt-get: update works, install notes whether the policy was in place and then fails.
cat >"$work/bin/apt-get" <<'SH'
#!/bin/sh
[ "$1" = update ] && exit 0
[ -x "$FENNOX_POLICY_RC_D" ] && echo present >"$FENNOX_POLICY_RC_D.seen"
exit 100
SH
chmod 0755 "$work/bin/"*

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

run_setup() {
  PATH="$work/bin:$PATH" FENNOX_POLICY_RC_D="$work/policy-rc.d" bash "$repo/scripts/setup" >"$work/log" 2>&1
}

# No policy before: one is added for the install and removed although the install failed.
if run_setup; then fail "setup succeeded although the install failed"; fi
[[ -f $work/policy-rc.d.seen ]] || fail "the policy was not in place during the install"
[[ -e $work/policy-rc.d ]] && fail "the policy stayed behind after the failed install"

# A policy of the machine's own stays as it was.
printf '#!/bin/sh\nexit 0\n' >"$work/policy-rc.d"
chmod 0755 "$work/policy-rc.d"
run_setup
[[ $(cat "$work/policy-rc.d" 2>/dev/null) == $'#!/bin/sh\nexit 0' ]] || fail "the machine's own policy was changed"

if ((failures)); then
  cat "$work/log"
  echo "0 passed, $failures failed"
  exit 1
fi
echo "1 passed, 0 failed"
