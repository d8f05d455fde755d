# Sourced by the fixture scripts: where this machine's package manager finds its package archives.
# Read from the source lists at run time, so that no archive host is written into the project.

# Every binary source URI of the package manager, one per line.
apt_uris() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk 'BEGIN{IGNORECASE=1} /^Types:/ {deb = ($0 ~ /[ \t]deb([ \t]|$)/)} /^URIs:/ && deb {for (i = 2; i <= NF; i++) print $i} /^$/ {deb = 0}' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ } if (i <= NF) print $i }' "$f"
  done
}

# The base URL that an endpoint's paths ("/debian/pool/...") hang below: the source URI ending in
# /debian (for debian-archive) or /ubuntu (for ubuntu-archive), without that last part.
archive_base_for() {
  local name=${1%-archive} uri
  while read -r uri; do
    uri=${uri%/}
    if [[ $uri == */"$name" ]]; then
      echo "${uri%/"$name"}"
      return 0
    fi
  done < <(apt_uris)
  return 1
}
