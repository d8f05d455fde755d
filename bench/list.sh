#!/usr/bin/env bash
# Times `fennox list` over 500 stored sites against the sqlite3 command line reading the same rows
# from the same database, both as whole processes, then `fennox list` again with many runtimes
# installed (start-up must not depend on them). A benchmark, run by hand: not part of the test suite.
#
#   bench/list.sh [BUILD_DIR] [ROUNDS]
#
# Needs the build's fennox and the sqlite3 command (Debian package sqlite3).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build=${1:-build}
rounds=${2:-31}
fennox="$build/src/cli/fennox"
[ -x "$fennox" ] || { echo "no $fennox; build the target fennox first" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "the sqlite3 command is missing (Debian package sqlite3)" >&2; exit 1; }

root=$(mktemp -d /tmp/fennox-bench-XXXXXX)
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
db="$XDG_DATA_HOME/fennox/fennox.sqlite3"

"$fennox" info >/dev/null
{
    echo "BEGIN;"
    for i in $(seq 1 500); do
        engine=mariadb; [ $((i % 3)) = 0 ] && engine=mysql
        printf "INSERT INTO sites (name, domain, path, php_version, web_server, db_engine, db_version, db_name, http_port, https_port, https) VALUES ('site-%03d', 'site-%03d.local', '/sites/site-%03d', '8.3.30', 'nginx', '%s', '11.8.8', 'wp_site_%03d', %d, %d, 0);\n" \
            "$i" "$i" "$i" "$engine" "$i" $((10000 + i)) $((20000 + i))
    done
    echo "COMMIT;"
} | sqlite3 "$db"

# The same rows and order that `fennox list` reads.
query="SELECT id, name, domain, path, php_version, web_server, db_engine, db_version, db_name, http_port, https_port, https, status, xdebug_enabled, created_at, updated_at FROM sites ORDER BY name"


# Runs the command ROUNDS times (after two warm-up runs) and prints "min median" in milliseconds.
time_runs() {
    local times=() start end
    "$@" >/dev/null; "$@" >/dev/null
    for _ in $(seq "$rounds"); do
        start=$EPOCHREALTIME
        "$@" >/dev/null
        end=$EPOCHREALTIME
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) * 1000 }')")
    done
    local min med
    min=$(printf '%s\n' "${times[@]}" | sort -n | head -1)
    med=$(printf '%s\n' "${times[@]}" | median)
    echo "$min $med"
}

lines=$("$fennox" list | wc -l)
[ "$lines" = 500 ] || { echo "fennox list printed $lines lines, not 500" >&2; exit 1; }

read -r sq_min sq_med < <(time_runs sqlite3 "$db" "$query")
read -r fx_min fx_med < <(time_runs "$fennox" list)

# Many installed runtimes: folders the runtime cache would hold.
for kind in php mariadb mysql nginx apache; do
    for v in $(seq 1 40); do
        mkdir -p "$XDG_DATA_HOME/fennox/runtimes/$kind/1.$v.0/bin"
        : >"$XDG_DATA_HOME/fennox/runtimes/$kind/1.$v.0/.complete"
    done
done
read -r rt_min rt_med < <(time_runs "$fennox" list)

printf '%-44s %9s %9s\n' "" "min ms" "median ms"
printf '%-44s %9s %9s\n' "sqlite3 (same rows, same database)" "$sq_min" "$sq_med"
printf '%-44s %9s %9s\n' "fennox list (500 sites)" "$fx_min" "$fx_med"
printf '%-44s %9s %9s\n' "fennox list (500 sites, 200 runtimes)" "$rt_min" "$rt_med"
awk -v f="$fx_med" -v s="$sq_med" 'BEGIN { printf "ratio of medians fennox/sqlite3: %.2f (goal: at most 3)\n", f / s }'
