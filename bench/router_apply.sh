#!/usr/bin/env bash
# Times Router::apply with 500 routes (half of them HTTPS with certificate files) against doing the
# same by hand with nginx:
#   reload: apply on a running front proxy (write router.conf, nginx -t, nginx -s reload) beside
#           "nginx -t" plus "nginx -s reload" on the same configuration;
#   cold start: apply with no front proxy running beside starting nginx by hand and polling port 443
#           every 10 ms until it accepts.
# A benchmark, run by hand: it is not part of the test suite. It needs root, and runs itself in
# private network and pid namespaces so that ports 80 and 443 are its own.
#
#   bench/router_apply.sh [BUILD_DIR] [ROUNDS]
#
# Needs the build's router_tool (ninja -C BUILD_DIR router_tool), Debian's nginx, openssl and ip.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build=$(realpath "${1:-build}")
rounds=${2:-9}
tool="$build/src/router/router_tool"
[ -x "$tool" ] || { echo "no $tool; build the target router_tool first" >&2; exit 1; }

if [ "${FENNOX_BENCH_INSIDE:-}" != 1 ]; then
    [ "$(id -u)" = 0 ] || { echo "needs root for a private network namespace" >&2; exit 1; }
    exec env FENNOX_BENCH_INSIDE=1 unshare --net --pid --fork --mount-proc --kill-child "$0" "$build" "$rounds"
fi
ip link set lo up

root=$(mktemp -d /tmp/fennox-bench-router-XXXXXX)
trap 'rm -rf "$root"' EXIT
nginx="$root/runtimes/nginx/1.30.4/nginx"
prefix="$root/run/router"
mkdir -p "$(dirname "$nginx")" "$root/ca/sites"
cp /usr/sbin/nginx "$nginx"

echo "making 250 site certificates ..."
cat > "$root/ca/ca.cnf" <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Fennox Bench CA
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
CNF
openssl req -x509 -config "$root/ca/ca.cnf" -extensions ca -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$root/ca/rootCA-key.pem" -out "$root/ca/rootCA.pem" -days 365 2>/dev/null
routes="$root/routes.txt"
: > "$routes"
for i in $(seq 0 499); do
    domain="site-$i.local"
    if (( i % 2 )); then
        dir="$root/ca/sites/$domain"
        mkdir -p "$dir"
        openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$domain" \
            -keyout "$dir/key.pem" -out "$dir/site.csr" 2>/dev/null
        openssl x509 -req -in "$dir/site.csr" -CA "$root/ca/rootCA.pem" -CAkey "$root/ca/rootCA-key.pem" \
            -set_serial "$((i + 1000))" -days 365 -out "$dir/cert.pem" 2>/dev/null
        echo "$domain $((20000 + i)) $dir/cert.pem $dir/key.pem" >> "$routes"
    else
        echo "$domain $((20000 + i))" >> "$routes"
    fi
done

ms_since() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }

# The command line the controller uses, for the runs by hand.
args=(-p "$prefix" -c "$prefix/conf/router.conf" -e logs/error.log)
[ "$(id -u)" = 0 ] && args+=(-g "user root;")

# Writes router.conf through the controller once, so the runs by hand read the same file.
"$tool" apply --nginx "$nginx" --prefix "$prefix" --routes "$routes" >/dev/null

cold_ours=()
cold_hand=()
for i in $(seq "$rounds"); do
    # The proxy ends with router_tool (no --detach): the next round starts cold again.
    t=$("$tool" apply --nginx "$nginx" --prefix "$prefix" --routes "$routes" | awk '/^apply_ms/ { print $2 }')
    cold_ours+=("$t")
    start=$(date +%s%N)
    setsid "$nginx" "${args[@]}" </dev/null >/dev/null 2>&1 &
    pid=$!
    until port_open 443; do sleep 0.01; done
    h=$(ms_since "$start")
    cold_hand+=("$h")
    kill -KILL -- "-$pid"
    wait "$pid" 2>/dev/null || true
    while port_open 443 || port_open 80; do sleep 0.01; done
    rm -f "$prefix/logs/nginx.pid"
    echo "cold start $i: apply ${t} ms, by hand ${h} ms"
done

# Reloads: one run of router_tool whose first apply starts and every further apply reloads.
mapfile -t reload_ours < <("$tool" apply --nginx "$nginx" --prefix "$prefix" --routes "$routes" \
    --repeat $((rounds + 1)) | awk '/^apply_ms/ { print $2 }' | tail -n +2)

setsid "$nginx" "${args[@]}" </dev/null >/dev/null 2>&1 &
pid=$!
until port_open 443; do sleep 0.01; done
reload_hand=()
for i in $(seq "$rounds"); do
    start=$(date +%s%N)
    "$nginx" "${args[@]}" -t 2>/dev/null
    # "nginx -t" leaves the pid file empty; "-s reload" reads it.
    printf %s "$pid" > "$prefix/logs/nginx.pid"
    "$nginx" "${args[@]}" -s reload 2>/dev/null
    reload_hand+=("$(ms_since "$start")")
done
kill -KILL -- "-$pid"
wait "$pid" 2>/dev/null || true
for i in $(seq "$rounds"); do echo "reload $i: apply ${reload_ours[$((i - 1))]} ms, by hand ${reload_hand[$((i - 1))]} ms"; done

report() {
    local name=$1 ours hand
    ours=$(printf '%s\n' "${@:2:$rounds}" | median)
    hand=$(printf '%s\n' "${@:$((rounds + 2))}" | median)
    echo "$name median over $rounds rounds: apply ${ours} ms, by hand ${hand} ms," \
         "ratio $(awk -v a="$ours" -v b="$hand" 'BEGIN { printf "%.2f", a / b }') (goal: at most 1.30)"
}
report "reload" "${reload_ours[@]}" "${reload_hand[@]}"
report "cold start" "${cold_ours[@]}" "${cold_hand[@]}"
