#!/usr/bin/env bash
# Times our extractors against the system tools on the same files:
#   a large xz tar against GNU tar, a large zip against unzip, a large .deb against dpkg-deb -x.
# Each command runs RUNS times (after one warm-up run) into a fresh folder; the script prints the
# median times and the ratio ours/system. Goal: at most 1.2.
#   bench/extract.sh [build dir]      (RUNS=5 by default; WORK=<folder> keeps the inputs between runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-5}
ours=$build/bench/fennox-extract
[[ -x $ours ]] || { cmake --build "$build" --target fennox-extract >/dev/null; }

work=${WORK:-$(mktemp -d /tmp/fennox-bench-XXXXXX)}
mkdir -p "$work"
[[ -n ${WORK:-} ]] || trap 'rm -rf "$work"' EXIT

# Inputs: a tree of many small headers and some large libraries, packed once (single-threaded xz,
# as release tarballs usually are). Links to absolute paths are left out: our tar extractor refuses
# links that lead out of the destination.
src_tree=(usr/include usr/lib/gcc)
if [[ ! -f $work/tree.tar.xz ]]; then
  echo "preparing inputs in $work ..." >&2
  (cd / && find "${src_tree[@]}" \( -type l -lname '/*' \) -prune -o -print) >"$work/list"
  tar -C / --no-recursion -cf "$work/tree.tar" -T "$work/list"
  xz -T1 -6 -c "$work/tree.tar" >"$work/tree.tar.xz"
  (cd / && zip -q "$work/tree.zip" -@ <"$work/list")
  rm -f "$work/tree.tar" "$work/list"
fi
deb=${DEB:-$(ls -S /var/cache/apt/archives/*.deb 2>/dev/null | head -1 || true)}

# median_ms CMD...: runs the command RUNS times into $work/out (emptied before each run), prints the median.
median_ms() {
  local times=() start end
  rm -rf "$work/out"; mkdir -p "$work/out"; "$@" >/dev/null 2>&1  # warm-up
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out"; mkdir -p "$work/out"; sync
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

row() {  # label ours_ms theirs_ms
  awk -v l="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%-34s %9d ms %9d ms %7.2f\n", l, a, b, a / b }'
}

printf '%-34s %12s %12s %7s\n' "archive" "fennox" "system" "ratio"
a=$(median_ms "$ours" tar.xz "$work/tree.tar.xz" "$work/out")
b=$(median_ms tar -C "$work/out" -xJf "$work/tree.tar.xz")
row "tar.xz $(du -h "$work/tree.tar.xz" | cut -f1) vs tar -xJf" "$a" "$b"

a=$(median_ms "$ours" zip "$work/tree.zip" "$work/out")
b=$(median_ms unzip -q -o "$work/tree.zip" -d "$work/out")
row "zip $(du -h "$work/tree.zip" | cut -f1) vs unzip" "$a" "$b"

if [[ -n $deb ]]; then
  a=$(median_ms "$ours" deb "$deb" "$work/out")
  b=$(median_ms dpkg-deb -x "$deb" "$work/out")
  row "$(basename "$deb" | cut -c1-20).deb $(du -h "$deb" | cut -f1) vs dpkg-deb -x" "$a" "$b"
else
  echo "no .deb in /var/cache/apt/archives; set DEB=<file>" >&2
fi
