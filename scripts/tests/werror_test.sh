#!/usr/bin/env bash
# Warnings are errors only where the project asks for it: a plain configure of any build type leaves
# them warnings, FENNOX_WERROR=ON makes them errors, and scripts/setup (hence CI) turns it on.
#   werror_test.sh <cmake>
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cmake=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# configure DIR ARGS...: configures the project into DIR; the compile commands it would run.
configure() {
  local dir=$1
  shift
  "$cmake" -S "$repo" -B "$dir" -G Ninja "$@" >"$work/log" 2>&1 || { cat "$work/log"; return 1; }
  cat "$dir/compile_commands.json"
}

configure "$work/release" -DCMAKE_BUILD_TYPE=Release >"$work/release.json" || fail "a Release configure failed"
grep -q -- '-Wall' "$work/release.json" || fail "the warnings are gone altogether"
grep -q -- '-Werror' "$work/release.json" && fail "a Release build of a user makes warnings errors"

configure "$work/strict" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENNOX_WERROR=ON >"$work/strict.json" || fail "the strict configure failed"
grep -q -- '-Werror' "$work/strict.json" || fail "FENNOX_WERROR=ON does not make warnings errors"

# scripts/setup in a copy of the repository with every package present and a stand-in cmake.
mkdir -p "$work/repo/scripts" "$work/bin"
cp "$repo/scripts/setup" "$work/repo/scripts/setup"
echo coreutils >"$work/repo/scripts/packages.txt"
cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
printf 'install ok installed'
SH
cat >"$work/bin/cmake" <<SH
#!/bin/sh
echo "\$*" >>"$work/cmake-calls"
SH
chmod 0755 "$work/bin/"*
PATH="$work/bin:$PATH" bash "$work/repo/scripts/setup" >"$work/log" 2>&1 || { cat "$work/log"; fail "setup failed"; }
grep -q -- '-S \. -B build .*-DFENNOX_WERROR=ON' "$work/cmake-calls" 2>/dev/null || fail "setup does not turn FENNOX_WERROR on"

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "passed"
