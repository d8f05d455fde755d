#!/usr/bin/env bash
# `cmake --install` of the build into a fresh prefix: fennox lands in bin, fennox-helper in libexec
# (../libexec from fennox's folder, where fennox looks for it), and the installed fennox runs its
# read-only commands on a clean home.
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
[[ -x $work/prefix/bin/fennox ]] || fail "no bin/fennox"
[[ -x $work/prefix/libexec/fennox-helper ]] || fail "no libexec/fennox-helper"

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
out=$(cd / && PATH="$work/prefix/bin:/usr/bin:/bin" fennox info) || fail "fennox info failed"
[[ $out == "data dir    : $work/data/fennox"* ]] || fail "unexpected info: $out"
[[ $(PATH="$work/prefix/bin:/usr/bin:/bin" fennox list) == "(no sites yet)" ]] || fail "unexpected list"
[[ $(PATH="$work/prefix/bin:/usr/bin:/bin" fennox blueprints) == "(no blueprints yet)" ]] || fail "unexpected blueprints"

if ((failures)); then
  echo "0 passed, $failures failed"
  exit 1
fi
echo "1 passed, 0 failed"
