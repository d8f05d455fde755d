#!/usr/bin/env bash
# Times our extractors against the system tools on the same files:
#   a large xz tar against GNU tar, a large zip against unzip, a large .deb against dpkg-deb -x.
# Each command runs RUNS times (after one warm-up run) into a fresh folder; the script prints the
# median times and the ratio ours/system. Goal: at most 1.2.
# A time is only worth something when the work was done: the script fails when an extractor fails,
# or when the tree ours leaves differs from the system tool's (paths, types, link targets, contents,
# and permission bits except for zip, whose entries get default attributes from us).
#   bench/extract.sh [build dir]
# Settings: RUNS=5; WORK=<folder> keeps the inputs between runs; DEB=<file> (default: the largest
# package in the package cache); TREE="usr/include usr/lib/gcc", the folders below SRC_ROOT=/ that
# are packed into the tar and the zip; FENNOX_EXTRACT=<program> instead of the one built in the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-5}
src_root=${SRC_ROOT:-/}
read -r -a src_tree <<<"${TREE:-usr/include usr/lib/gcc}"
ours=${FENNOX_EXTRACT:-$build/bench/fennox-extract}
if [[ -z ${FENNOX_EXTRACT:-} && ! -x $ours ]]; then cmake --build "$build" --target fennox-extract >/dev/null; fi

work=${WORK:-$(mktemp -d /tmp/fennox-bench-XXXXXX)}
mkdir -p "$work"
[[ -n ${WORK:-} ]] || trap 'rm -rf "$work"' EXIT

fail() {
  echo "extract.sh: $*" >&2
  exit 1
}

# Inputs: a tree of many small headers and some large libraries, packed once (single-threaded xz,
# as release tarballs usually are). Links to absolute paths are left out: our tar extractor refuses
# links that lead out of the destination.
if [[ ! -f $work/tree.tar.xz ]]; then
  echo "preparing inputs in $work ..." >&2
  (cd "$src_root" && find "${src_tree[@]}" \( -type l -lname '/*' \) -prune -o -print) >"$work/list"
  tar -C "$src_root" --no-recursion -cf "$work/tree.tar" -T "$work/list"
  xz -T1 -6 -c "$work/tree.tar" >"$work/tree.tar.xz"
  rm -f "$work/tree.zip"
  (cd "$src_root" && zip -q "$work/tree.zip" -@ <"$work/list")
  rm -f "$work/tree.tar" "$work/list"
fi
deb=${DEB:-$(ls -S /var/cache/apt/archives/*.deb 2>/dev/null | head -1 || true)}

# run_into DIR CMD...: runs CMD, which extracts into DIR, after emptying DIR; a failure ends the script.
run_into() {
  local out=$1
  shift
  rm -rf "$out"
  mkdir -p "$out"
  if ! "$@" >/dev/null 2>"$work/stderr"; then
    fail "$(printf '%q ' "$@")failed: $(tail -n 5 "$work/stderr")"
  fi
}

# median_ms CMD...: runs CMD (which extracts into $work/out) RUNS times after a warm-up and sets
# `ms` to the median time in milliseconds.
median_ms() {
  local times=() start end i
  run_into "$work/out" "$@"
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out"
    mkdir -p "$work/out"
    sync
    start=$(date +%s%N)
    "$@" >/dev/null 2>"$work/stderr" || fail "$(printf '%q ' "$@")failed: $(tail -n 5 "$work/stderr")"
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  ms=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
}

# Links of the tree DIR that lead out of it (absolute, or above it) go: our extractors never create
# them, so they are not part of the comparison.
drop_outward_links() {
  local dir link target lands
  dir=$(realpath "$1")
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    lands=$(realpath -m --relative-to="$dir" "$(dirname "$link")/$target")
    if [[ $target == /* || $lands == .. || $lands == ../* ]]; then rm -f "$link"; fi
  done < <(find "$dir" -type l -print0)
}

# listing DIR [modes]: every entry with its type, link target and (with "modes") permission bits,
# then every file with its SHA-256.
listing() {
  local dir=$1 with_modes=${2:-}
  (cd "$dir" && find . -mindepth 1 -printf '%P\t%y\t%l\t%m\n') |
    awk -F'\t' -v modes="$with_modes" 'BEGIN { OFS = "\t" } { $4 = modes == "" ? "" : substr($4, length($4) - 2) } 1' |
    LC_ALL=C sort
  (cd "$dir" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum)
}

# same_tree LABEL OURS THEIRS [modes]: fails the script when the two trees differ.
same_tree() {
  local label=$1 a=$2 b=$3 with_modes=${4:-}
  drop_outward_links "$b"
  if ! diff <(listing "$a" "$with_modes") <(listing "$b" "$with_modes") >"$work/diff"; then
    fail "$label: our tree differs from the system tool's (< ours, > theirs):"$'\n'"$(head -n 20 "$work/diff")"
  fi
}

row() { # label ours_ms theirs_ms
  awk -v l="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%-34s %9d ms %9d ms %7.2f\n", l, a, b, a / (b > 0 ? b : 1) }'
}

# compare LABEL KIND ARCHIVE [modes] -- SYSTEM CMD...: checks both trees, then times both.
# In the system command, OUT stands for the destination folder.
compare() {
  local label=$1 kind=$2 archive=$3 with_modes=$4
  shift 5
  local system=("$@") a b
  run_into "$work/ours" "$ours" "$kind" "$archive" "$work/ours"
  run_into "$work/theirs" "${system[@]//OUT/$work/theirs}"
  same_tree "$label" "$work/ours" "$work/theirs" "$with_modes"
  rm -rf "$work/ours" "$work/theirs"
  median_ms "$ours" "$kind" "$archive" "$work/out"
  a=$ms
  median_ms "${system[@]//OUT/$work/out}"
  b=$ms
  row "$label" "$a" "$b"
}

printf '%-34s %12s %12s %7s\n' "archive" "fennox" "system" "ratio"
compare "tar.xz $(du -h "$work/tree.tar.xz" | cut -f1) vs tar -xJf" tar.xz "$work/tree.tar.xz" modes -- \
  tar -C OUT -xJf "$work/tree.tar.xz"
compare "zip $(du -h "$work/tree.zip" | cut -f1) vs unzip" zip "$work/tree.zip" "" -- \
  unzip -q -o "$work/tree.zip" -d OUT
if [[ -n $deb ]]; then
  compare "$(basename "$deb" | cut -c1-20).deb $(du -h "$deb" | cut -f1) vs dpkg-deb -x" deb "$deb" modes -- \
    dpkg-deb -x "$deb" OUT
else
  echo "no .deb in /var/cache/apt/archives; set DEB=<file>" >&2
fi
