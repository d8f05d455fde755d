#!/usr/bin/env bash
# Times `fennox create` and `fennox start` on a warm cache (runtimes installed, WordPress archive
# cached) against a shell script that does the same steps by hand, and reports the memory of an
# idle site. A benchmark, run by hand as root: it is not part of the test suite.
#
# `start` is timed twice per round: for a site whose logs have small ".1" copies, and for the same
# site once each ".1" copy of its logs holds 4 MiB of earlier lines, as those of a site in daily
# use soon do. Keeping the last run's lines should cost what that run wrote, not what is kept, so
# the two should be alike.
#
#   bench/create.sh [BUILD_DIR] [ROUNDS] [root|user]
#
# It runs inside the end-to-end harness's private namespaces (tests/e2e/lib.sh) against the
# loopback mirror, with the installed fennox (cmake --install of BUILD_DIR). "user" (the default)
# runs fennox, the script and every service as the account nobody, as most users run fennox;
# "root" as root (CI), where fennox also writes the hosts entry and starts the front proxy.
#
# The script by hand, per site: the configuration files of a reference site made by fennox,
# rewritten for the new site's folder, name and ports; the data folder initialised with the same
# tool and arguments; MariaDB, PHP and nginx started with the command lines and environment the
# reference site's processes run with (read from /proc), each polled every 10 ms until its port
# answers; the provisioning SQL through the database client; the three WP-CLI calls (core
# download, config create, core install). Its start part is the three servers with their waits.
set -euo pipefail
source "$(dirname "$0")/../tests/e2e/lib.sh"
source "$(dirname "$0")/../bench/lib.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} ]]; then
  set -- "$(realpath "${1:-build}")" "${2:-5}" "${3:-user}"
  export E2E_MIRROR_DIR=${E2E_MIRROR_DIR:-$1/tests/e2e/mirror}
fi
e2e_enter_namespaces "$@"

build=$1
rounds=$2
who=$3
bench_begin "$build" "$who"


# ---- the warm cache and the reference site
e2e_fennox_ok create ref --title "Bench"
ref=$data/sites/ref
# Each site's port is the one fennox gave it (a port of the range that is busy is passed over).
ref_port=$(e2e_site_column ref http_port)
declare -A cmd env_of
for service in mariadbd php nginx; do
  pid=$(e2e_processes_in "$ref" | awk -v s="/$service\$" '$3 ~ s { print $1 }' | sort -n | head -1)
  [[ -n $pid ]] || e2e_fail "the reference site runs no $service"
  cmd[$service]=$(tr '\0' '\n' <"/proc/$pid/cmdline")
  # nginx shows "nginx: master process ..." as its command line: its arguments are fennox's own.
  if [[ $service == nginx ]]; then
    cmd[$service]=$(printf '%s\n' "$(readlink "/proc/$pid/exe")" -p "$ref" -c "$ref/conf/nginx/site.conf" -e stderr)
    [[ $who == root ]] && cmd[$service]+=$'\n-g\nuser root;'
  fi
  env_of[$service]=$(tr '\0' '\n' <"/proc/$pid/environ" | grep -E '^(LD_LIBRARY_PATH|PHP_[A-Z_]*)=' || true)
done
php_exe=$(head -1 <<<"${cmd[php]}")
wp_cli=$(find "$data/runtimes" -name wp-cli.phar | head -1)
db_base=$(dirname "$(dirname "$(head -1 <<<"${cmd[mariadbd]}")")")
e2e_fennox_ok stop ref

as_identity=("${E2E_AS[@]}")
root_flag=()
[[ $who == root ]] && root_flag=(--user=root)
wp_root_flag=()
[[ $who == root ]] && wp_root_flag=(--allow-root)

# Rewrites a text of the reference site for site NAME in folder DIR on HTTP port PORT.
rewrite() {
  local name=$1 dir=$2 port=$3
  sed -e "s#$ref#$dir#g" -e "s#ref\\.local#$name.local#g" \
    -e "s#\\b$ref_port\\b#$port#g" -e "s#\\b$((ref_port + 1000))\\b#$((port + 1000))#g" \
    -e "s#\\b$((ref_port + 2000))\\b#$((port + 2000))#g"
}

# Starts one reference command line, rewritten, in its own session, and waits for its port.
start_service() {
  local service=$1 name=$2 dir=$3 port=$4 wait_port=$5 line
  local -a argv envs
  mapfile -t argv < <(rewrite "$name" "$dir" "$port" <<<"${cmd[$service]}")
  mapfile -t envs < <(rewrite "$name" "$dir" "$port" <<<"${env_of[$service]}" | grep -v '^$' || true)
  (cd "$dir" && exec env "${envs[@]}" setsid "${as_identity[@]}" "${argv[@]}" \
    </dev/null >>"$dir/logs/hand-$service.log" 2>&1) &
  local tries=0
  until port_open "$wait_port"; do
    ((++tries < 3000)) || e2e_fail "$service of $name did not open port $wait_port"
    sleep 0.01
  done
}

# Fills the ".1" copy of each log of the site folder DIR with 4 MiB of lines, after keeping the
# copies as they were in SAVED, which restore_previous_logs puts back.
fill_previous_logs() {
  local dir=$1 saved=$2 log
  rm -rf "$saved"
  mkdir -p "$saved"
  for log in "$dir"/logs/*.log; do
    [[ -f $log.1 ]] && cp "$log.1" "$saved/$(basename "$log").1"
    e2e_run sh -c "yes 'a line of an earlier run kept in the copy of a log in daily use' | head -n $((4 * 1024 * 1024 / 64)) >'$log.1'"
    (($(stat -c %s "$log.1") == 4 * 1024 * 1024)) || e2e_fail "the .1 copy of $log was not filled"
  done
}

restore_previous_logs() {
  local dir=$1 saved=$2 log
  for log in "$dir"/logs/*.log; do
    if [[ -f $saved/$(basename "$log").1 ]]; then
      e2e_run sh -c "cat >'$log.1'" <"$saved/$(basename "$log").1"
    else
      rm -f "$log.1"
    fi
  done
}

stop_hand() {
  local dir=$1
  e2e_end_processes_in "$dir"
}

hand_start() {
  local name=$1 dir=$2 port=$3
  start_service mariadbd "$name" "$dir" "$port" $((port + 2000))
  start_service php "$name" "$dir" "$port" $((port + 1000))
  start_service nginx "$name" "$dir" "$port" "$port"
}

wp() {
  local dir=$1
  shift
  (cd "$dir/app" && PATH="$db_base/bin:$PATH" XDEBUG_MODE=off "${as_identity[@]}" "$php_exe" -d memory_limit=-1 \
    -d error_reporting=8191 "$wp_cli" "--path=$dir/app" --skip-themes --skip-plugins "${wp_root_flag[@]}" "$@" \
    --no-color >/dev/null)
}

hand_create() {
  local name=$1 dir=$2 port=$3 db=${1//-/_}
  # The folders fennox makes for a site (not those WordPress and the database fill).
  mkdir -p "$dir/db"
  (cd "$ref" && find . -type d ! -path './db' ! -path './db/*' ! -path './app/*') | (cd "$dir" && xargs mkdir -p)
  cp -r "$ref/conf/." "$dir/conf/"
  find "$dir/conf" -type f | while read -r file; do rewrite "$name" "$dir" "$port" <"$file" >"$file.new" && mv "$file.new" "$file"; done
  rewrite "$name" "$dir" "$port" <"$ref/app/router.php" >"$dir/app/router.php"
  e2e__own "$dir"
  (cd "$dir" && "${as_identity[@]}" "$db_base/scripts/mariadb-install-db" "--defaults-file=$dir/conf/mariadb/my.cnf" \
    "--datadir=$dir/db" --auth-root-authentication-method=normal --skip-test-db "--basedir=$db_base" \
    "${root_flag[@]}" >"$dir/logs/hand-init.log" 2>&1) || { cat "$dir"/db/*.err "$dir/conf/mariadb/my.cnf" >&2 || true; e2e_fail "mariadb-install-db failed"; }
  hand_start "$name" "$dir" "$port"
  "$db_base/bin/mariadb" --no-defaults --host=127.0.0.1 "--port=$((port + 2000))" --user=root <<SQL
CREATE DATABASE IF NOT EXISTS \`$db\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER IF NOT EXISTS 'wp'@'%' IDENTIFIED BY 'wp';
GRANT ALL PRIVILEGES ON \`$db\`.* TO 'wp'@'%';
FLUSH PRIVILEGES;
SQL
  wp "$dir" core download --force "--version=$E2E_WORDPRESS_VERSION"
  wp "$dir" config create "--dbname=$db" --dbuser=wp --dbpass=wp "--dbhost=127.0.0.1:$((port + 2000))" --dbprefix=wp_ \
    --skip-check --skip-salts --force
  wp "$dir" core install "--url=http://$name.local" --title=Bench --admin_user=admin --admin_password=lindworm \
    --admin_email=admin@example.com
}

hand=$E2E_TMP/hand
mkdir -p "$hand"
e2e__own "$hand"

echo "bench: $rounds rounds as $who, warm cache (PHP $E2E_PHP_VERSION, MariaDB $E2E_MARIADB_VERSION, WordPress $E2E_WORDPRESS_VERSION)" >&2
echo "bench: the start with full .1 copies fills those of $(find "$ref/logs" -maxdepth 1 -name '*.log' -printf '%f ')" >&2
create_f=() create_h=() start_f=() start_h=() start_full=()
for i in $(seq "$rounds"); do
  t=$(now_ms)
  e2e_fennox_ok create "c$i" --title Bench
  create_f+=($(($(now_ms) - t)))
  e2e_expect_http 200 "http://127.0.0.1:$(e2e_site_column "c$i" http_port)/" "c$i.local" '<title>'
  e2e_fennox_ok delete "c$i"

  t=$(now_ms)
  hand_create "h$i" "$hand/h$i" 30000
  create_h+=($(($(now_ms) - t)))
  e2e_expect_http 200 "http://127.0.0.1:30000/" "h$i.local" '<title>'
  stop_hand "$hand/h$i"

  t=$(now_ms)
  e2e_fennox_ok start ref
  start_f+=($(($(now_ms) - t)))
  e2e_expect_http 200 "http://127.0.0.1:$ref_port/" ref.local '<title>'
  e2e_fennox_ok stop ref

  t=$(now_ms)
  hand_start "h$i" "$hand/h$i" 30000
  start_h+=($(($(now_ms) - t)))
  e2e_expect_http 200 "http://127.0.0.1:30000/" "h$i.local" '<title>'
  stop_hand "$hand/h$i"

  # The same start once every log's ".1" copy is full; then the small copies come back, so the
  # next round's start is again that of a site whose copies are small.
  fill_previous_logs "$ref" "$E2E_TMP/previous-logs"
  t=$(now_ms)
  e2e_fennox_ok start ref
  start_full+=($(($(now_ms) - t)))
  e2e_expect_http 200 "http://127.0.0.1:$ref_port/" ref.local '<title>'
  e2e_fennox_ok stop ref
  restore_previous_logs "$ref" "$E2E_TMP/previous-logs"
  echo "round $i: create ${create_f[-1]} ms (by hand ${create_h[-1]} ms), start ${start_f[-1]} ms (by hand ${start_h[-1]} ms)," \
    "with full .1 copies ${start_full[-1]} ms" >&2
done

cf=$(printf '%s\n' "${create_f[@]}" | median)
ch=$(printf '%s\n' "${create_h[@]}" | median)
sf=$(printf '%s\n' "${start_f[@]}" | median)
sh=$(printf '%s\n' "${start_h[@]}" | median)
sl=$(printf '%s\n' "${start_full[@]}" | median)
echo "median create: fennox $cf ms, by hand $ch ms, ratio $(ratio "$cf" "$ch") (goal: at most 1.30)"
echo "median start:  fennox $sf ms, by hand $sh ms, ratio $(ratio "$sf" "$sh") (goal: at most 1.30)"
echo "median start with full .1 copies: fennox $sl ms, ratio to the start with small ones $(ratio "$sl" "$sf") (goal: alike, within noise)"

# ---- memory of an idle site
e2e_fennox_ok start ref
sleep 3
total=0
while read -r pid _ exe; do
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  echo "  $(basename "$exe") (pid $pid): $rss kB"
  total=$((total + rss))
done < <(e2e_processes_in "$ref" | sort -n)
echo "idle site: $total kB resident in all its processes (nginx workers and PHP's server workers included)"
