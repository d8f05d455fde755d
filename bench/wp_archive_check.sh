#!/usr/bin/env bash
# What the check of a WordPress core archive costs before fetch_wordpress trusts it: our read-through
# of a tar.gz and a zip against the system tools that read the same archives whole (gzip -t piped
# into tar -t, unzip -t). The archives are built from Debian's wordpress package (about the size of
# an upstream release). A benchmark, run by hand: it is not part of the test suite.
#
#   bench/wp_archive_check.sh [BUILD_DIR] [ROUNDS]
#
# Needs the build's fennox-wp-archive-check (ninja -C BUILD_DIR fennox-wp-archive-check), dpkg-deb,
# tar, zip and unzip, and the wordpress package in the package cache or downloadable with apt-get.
set -euo pipefail

build=${1:-build}
rounds=${2:-7}
check="$build/bench/fennox-wp-archive-check"
[ -x "$check" ] || { echo "no $check; build the target fennox-wp-archive-check first" >&2; exit 1; }

work=$(mktemp -d /tmp/fennox-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
deb=$(ls /var/cache/apt/archives/wordpress_*.deb 2>/dev/null | head -1 || true)
if [ -z "$deb" ]; then
    (cd "$work" && apt-get download -q wordpress >/dev/null)
    deb=$(ls "$work"/wordpress_*.deb | head -1)
fi
dpkg-deb -x "$deb" "$work/x"
mkdir -p "$work/src"
# Debian links some bundled libraries to system copies; the archive holds the files themselves.
cp -rL "$work/x/usr/share/wordpress" "$work/src/wordpress" 2>/dev/null || true
tar -czf "$work/wp.tar.gz" -C "$work/src" wordpress
(cd "$work/src" && zip -qr "$work/wp.zip" wordpress)
ls -l "$work/wp.tar.gz" "$work/wp.zip" | awk '{print $5, $9}'

ms() { local s e; s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

for kind in tar.gz zip; do
    ours=() tool=()
    for _ in $(seq "$rounds"); do
        ours+=("$("$check" "$work/wp.$kind")")
        if [ "$kind" = tar.gz ]; then
            tool+=("$(ms bash -c "gzip -dc '$work/wp.tar.gz' | tar -t >/dev/null")")
        else
            tool+=("$(ms unzip -tq "$work/wp.zip")")
        fi
    done
    echo "$kind: ours $(printf '%s\n' "${ours[@]}" | median) ms, system tool $(printf '%s\n' "${tool[@]}" | median) ms (median of $rounds)"
done
