#!/usr/bin/env bash
# Times every switch of fennox on a site with a 50 MB database against the same change made by
# hand, and reports for each the ratio and the longest time the site did not answer: the PHP,
# web-server and WordPress switches (bench/switch/app.sh), then the database engine, domain and
# HTTPS changes (bench/switch/data.sh); each part describes its hand steps. A benchmark, run by
# hand as root: it is not part of the test suite.
#
#   bench/switch.sh [BUILD_DIR] [ROUNDS] [root|user] [MEGABYTES]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
rounds=${2:-3}
who=${3:-user}
megabytes=${4:-50}
bash "$here/switch/app.sh" "$build" "$rounds" "$who"
bash "$here/switch/data.sh" "$build" "$rounds" "$who" "$megabytes"
