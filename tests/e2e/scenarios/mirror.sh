#!/usr/bin/env bash
# Builds the end-to-end download mirror into DIR, or finds it up to date; CTest runs this once
# before the scenarios that serve it. A missing piece skips (exit 77), or fails with CI=true.
#
#   scenarios/mirror.sh DIR
set -uo pipefail
rc=0
"$(dirname "$0")/../mirror/build-mirror" "${1:?usage: mirror.sh DIR}" || rc=$?
case $rc in
  0) exit 0 ;;
  3)
    if [[ ${CI:-} == true ]]; then
      echo "FAIL: the mirror lacks a piece (CI=true: scripts/setup must provide it)" >&2
      exit 1
    fi
    echo "SKIP: the mirror lacks a piece; run scripts/setup (it also fetches the fixtures)" >&2
    exit 77
    ;;
  *) exit 1 ;;
esac
