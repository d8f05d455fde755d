#!/usr/bin/env bash
# Times the start of an initialised fixture site's services (MariaDB, PHP's built-in server, nginx)
# through start_site_services, against a plain shell script that starts the same three servers
# with the same arguments one after another and polls each port every 10 ms before the next.
# A benchmark, run by hand: it is not part of the test suite.
#
#   bench/services_start.sh [BUILD_DIR] [ROUNDS]
#
# Needs the build's services_site_tool (ninja -C BUILD_DIR services_site_tool) and the Debian
# packages mariadb-server-core, mariadb-client, php8.2-cli and nginx. As root, the servers run as
# the account nobody, as they would run as the desktop user.
set -euo pipefail

build=${1:-build}
rounds=${2:-7}
tool_src="$build/src/services/services_site_tool"
[ -x "$tool_src" ] || { echo "no $tool_src; build the target services_site_tool first" >&2; exit 1; }

root=$(mktemp -d /tmp/fennox-bench-XXXXXX)
site="$root/site"
mkdir -p "$root/bin" "$site/app"
cp "$tool_src" "$root/bin/"
tool="$root/bin/services_site_tool"
echo '<?php echo "ok";' > "$site/app/index.php"

as_user=()
run_as=()
if [ "$(id -u)" = 0 ]; then
    chown -R nobody:nogroup "$root"
    as_user=(--as-user nobody)
    run_as=(runuser -u nobody --)
fi

port_open() { (: </dev/tcp/127.0.0.1/"$1") 2>/dev/null; }
port=0
for _ in $(seq 200); do
    # Below 32768 with all derived ports, away from the local ports of outgoing connections.
    p=$(( 10000 + RANDOM % 18000 ))
    if ! port_open "$p" && ! port_open $((p + 1000)) && ! port_open $((p + 2000)); then port=$p; break; fi
done
[ "$port" != 0 ] || { echo "no free ports" >&2; exit 1; }
site_args=(--site "$site" --port "$port" --web nginx --php builtin "${as_user[@]}")

cleanup() {
    "$tool" stop "${site_args[@]}" >/dev/null 2>&1 || true
    rm -rf "$root"
}
trap cleanup EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "initialising the fixture site on ports $port, $((port + 1000)), $((port + 2000)) ..."
"$tool" start "${site_args[@]}" >/dev/null
"$tool" stop "${site_args[@]}" >/dev/null

# The baseline: the same servers and arguments, each polled every 10 ms before the next starts.
baseline_round() {
    "${run_as[@]}" bash -c '
        site=$1; port=$2; root_arg=$3
        port_open() { (: </dev/tcp/127.0.0.1/"$1") 2>/dev/null; }
        wait_port() { until port_open "$1"; do sleep 0.01; done; }
        start=$(date +%s%N)
        setsid /usr/sbin/mariadbd --defaults-file="$site/conf/mariadb/my.cnf" --datadir="$site/db" --basedir=/usr \
            $root_arg </dev/null >>"$site/logs/bench-db.log" 2>&1 &
        echo $! > "$site/run/bench-db.pid"
        wait_port $((port + 2000))
        PHP_INI_SCAN_DIR= PHP_CLI_SERVER_WORKERS=4 setsid /usr/bin/php8.2 -c "$site/conf/php" \
            -S 127.0.0.1:$((port + 1000)) -t "$site/app" "$site/app/router.php" </dev/null >>"$site/logs/bench-php.log" 2>&1 &
        echo $! > "$site/run/bench-php.pid"
        wait_port $((port + 1000))
        setsid /usr/sbin/nginx -p "$site" -c "$site/conf/nginx/site.conf" -e stderr </dev/null >>"$site/logs/bench-nginx.log" 2>&1 &
        echo $! > "$site/run/bench-nginx.pid"
        wait_port "$port"
        echo $(( ($(date +%s%N) - start) / 1000000 ))
    ' bench "$site" "$port" ""
}

baseline_stop() {
    for name in nginx php db; do
        pid=$(cat "$site/run/bench-$name.pid")
        kill -TERM -- "-$pid" 2>/dev/null || true
        while kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
        rm -f "$site/run/bench-$name.pid"
    done
}

ours=()
script=()
for i in $(seq "$rounds"); do
    t=$("$tool" start "${site_args[@]}" | sed -n 's/^started in \([0-9]*\) ms$/\1/p')
    "$tool" stop "${site_args[@]}" >/dev/null
    ours+=("$t")
    s=$(baseline_round)
    baseline_stop
    script+=("$s")
    echo "round $i: start_site_services ${t} ms, shell script ${s} ms"
done

ours_median=$(printf '%s\n' "${ours[@]}" | median)
script_median=$(printf '%s\n' "${script[@]}" | median)
echo "median over $rounds rounds: start_site_services ${ours_median} ms, shell script ${script_median} ms," \
     "ratio $(awk -v a="$ours_median" -v b="$script_median" 'BEGIN { printf "%.2f", a / b }') (goal: at most 1.30)"
