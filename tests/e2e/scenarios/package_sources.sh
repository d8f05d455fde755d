#!/usr/bin/env bash
# The Debian package archive taken from the machine's own package sources, with nothing set: the
# scenario's private /etc/apt names the loopback mirror's archive, and `create old --php 7.4` and
# `server old apache` fetch the PHP 7.4.33 and Apache bundles from it, in the deb822 and the
# one-line form. A list renamed out of use ("*.disabled-by-farm") and a security-only source are not
# taken: with nothing else, create names the setting and the release the bundle needs, and fetches
# nothing.
#
#   scenarios/package_sources.sh root|user BUILD_DIR
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 2 ]]; then set -- "$1" "$(realpath "$2")" "${@:3}"; fi
e2e_enter_namespaces "$@"

who=${1:?usage: package_sources.sh root|user BUILD_DIR}
build=${2:?usage: package_sources.sh root|user BUILD_DIR}

e2e_begin "$who" "$build"
e2e_mirror_without_archives
unset FENNOX_ENDPOINT_DEBIAN_ARCHIVE FENNOX_ENDPOINT_UBUNTU_ARCHIVE
# Nothing but the package sources can name the archive.
[[ -z ${FENNOX_MIRROR:-} ]] && ! env | grep -q '^FENNOX_ENDPOINT_\(DEBIAN\|UBUNTU\)_ARCHIVE=' ||
  e2e_fail "the archive is set in the environment"

data=$XDG_DATA_HOME/fennox
archive=$E2E_MIRROR_URL/debian-archive/debian

# The scenario's own package sources (/etc is private to the namespace).
sources=/etc/apt/sources.list.d
mkdir -p "$sources"
rm -f /etc/apt/sources.list "$sources"/*

# ---- no source fits: a security-only source, a list out of use, a file of another ending
cat >"$sources/security.sources" <<SOURCES
Types: deb
URIs: $archive
Suites: bookworm-security
Components: main
SOURCES
echo "deb $archive bookworm main" >"$sources/mirror.list.disabled-by-farm"
printf 'Types: deb\nURIs: %s\nSuites: bookworm\n' "$archive" >"$sources/mirror.sources.disabled-by-farm"
e2e_fennox create old --php 7.4 --title "Old PHP"
((E2E_STATUS != 0)) || e2e_fail "create with no fitting source succeeded"
e2e_expect_text "create without an archive" "$E2E_ERR" \
  "PHP 7\\.4\\.33 is assembled from Debian 11 packages: set FENNOX_ENDPOINT_DEBIAN_ARCHIVE to an archive that serves bullseye"
[[ ! -e $data/runtimes/php/7.4.33 ]] || e2e_fail "a PHP 7.4.33 install folder was left: $(ls -a "$data/runtimes/php/7.4.33")"
e2e_fennox_ok list
if grep -q "^old " <<<"$E2E_OUT"; then e2e_fennox_ok delete old; fi

# ---- a deb822 source names the archive: PHP 7.4.33 comes from it
cat >"$sources/debian.sources" <<SOURCES
Types: deb
# the loopback archive
URIs: $archive/
Suites: bookworm bookworm-updates
Components: main
SOURCES
e2e_fennox_ok create old --php 7.4 --title "Old PHP"
if [[ $who == root ]]; then base=http://127.0.0.1; else base=http://127.0.0.1:$(e2e_site_column old http_port); fi
e2e_expect_http 200 "$base/" old.local '<title>[^<]*Old PHP'
e2e_fennox_ok list
e2e_expect_text "list" "$E2E_OUT" "^old +old\\.local +running +php 7\\.4\\.33 "

# ---- a one-line source names it: the Apache bundle comes from it
rm -f "$sources/debian.sources"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive bookworm main # the loopback archive" \
  >"$sources/debian.list"
e2e_fennox_ok server old apache
e2e_expect_http 200 "$base/" old.local '<title>[^<]*Old PHP'
e2e_processes_in "$data/sites/old" | grep -Eq ' [^ ]*/apache2$' || e2e_fail "Apache does not serve old: $(e2e_processes_in "$data/sites/old")"
e2e_fennox_ok delete old
echo "package sources ($who): passed"
