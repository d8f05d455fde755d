#!/usr/bin/env bash
# bench/extract.sh on small inputs, one run each: it passes when our extractor and the system tools
# agree, and fails when the extractor fails or leaves a different tree (stand-ins around ours).
#   extract_test.sh <fennox-extract>
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
ours=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A small tree: folders, files of two modes, a link inside it.
mkdir -p "$work/src/t/sub"
echo hello >"$work/src/t/a.txt"
head -c 50000 /dev/urandom >"$work/src/t/sub/data.bin"
chmod 0600 "$work/src/t/sub/data.bin"
ln -s a.txt "$work/src/t/link"
# A small package of the same kind of tree.
mkdir -p "$work/pkg/DEBIAN" "$work/pkg/usr/share/demo"
printf 'Package: demo\nVersion: 1.0\nArchitecture: all\nMaintainer: nobody <nobody@localhost>\nDescription: demo\n' \
  >"$work/pkg/DEBIAN/control"
cp "$work/src/t/a.txt" "$work/src/t/sub/data.bin" "$work/pkg/usr/share/demo/"
ln -s a.txt "$work/pkg/usr/share/demo/link"
dpkg-deb --root-owner-group -Zxz --build "$work/pkg" "$work/demo.deb" >/dev/null || exit 1

# Stand-ins: one that fails, one that leaves an extra file behind.
cat >"$work/failing" <<'SH'
#!/bin/sh
echo "broken on purpose" >&2
exit 1
SH
cat >"$work/different" <<SH
#!/bin/sh
"$ours" "\$@" || exit 1
echo extra >"\$3/extra"
SH
chmod 0755 "$work/failing" "$work/different"

failures=0
fail() {
  echo "FAIL: $*"
  cat "$work/log"
  failures=$((failures + 1))
}

bench() {
  RUNS=1 WORK="$work/bench" SRC_ROOT="$work/src" TREE=t DEB="$work/demo.deb" FENNOX_EXTRACT="$1" \
    bash "$repo/bench/extract.sh" >"$work/log" 2>&1
}

bench "$ours" || fail "the bench failed although the trees agree"
grep -q 'vs dpkg-deb -x' "$work/log" || fail "the bench did not get to the package"

if bench "$work/failing"; then fail "a failing extractor passed"; fi
grep -q 'broken on purpose' "$work/log" || fail "the extractor's error was not shown"

if bench "$work/different"; then fail "a different tree passed"; fi
grep -q 'differs' "$work/log" || fail "the difference was not named"

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "passed"
