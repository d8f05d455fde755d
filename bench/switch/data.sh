#!/usr/bin/env bash
# Times the site changes that carry a site's database content (`fennox db`, `fennox domain`,
# `fennox https`) on a site with a 50 MB database, against a shell script that does the same by hand
# on a twin site, and reports for each the ratio of the medians (goal: 1.3 at most) and the longest
# time the site did not answer during the change. A benchmark, run by hand as root: it is not part
# of the test suite.
#
#   bench/switch.sh [BUILD_DIR] [ROUNDS] [root|user] [MEGABYTES]
#
# It runs inside the end-to-end harness's private namespaces (tests/e2e/lib.sh) against the
# loopback mirror (MariaDB 10.11 and 10.5), with the installed fennox (cmake --install of
# BUILD_DIR); "user" (the default) runs fennox, the script and every service as the account nobody.
# Each round moves there and back: the database 10.11 -> 10.5 -> 10.11, the domain to another and
# back, HTTPS on and off.
#
# By hand, on the twin site (made by fennox, then changed only by the script), with the tools and
# command lines fennox's own processes run with (read from /proc):
# - database: mariadb-dump of the site database to a file; every service stopped (TERM through
#   the pid files, waiting until they are gone); the data folder moved aside; the other version's
#   mariadb-install-db; its server started and polled every 10 ms; the site account made again;
#   the dump restored with the client; PHP and nginx started and polled.
# - domain: a dump; WP-CLI search-replace of the old URL and the home/siteurl options; the domain
#   replaced in the configuration files; every service stopped and started again.
# - HTTPS: WP-CLI search-replace of the old scheme's URL with the new one (the links in the content,
#   as fennox moves them) and the home/siteurl options; every service stopped and started again.
# While a change runs, the site's home page is requested every 20 ms (2 s limit each); the longest
# time between two answers (200, or a redirect) is the time the site did not answer.
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib.sh"
source "$(dirname "$0")/../../bench/lib.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} ]]; then
  set -- "$(realpath "${1:-build}")" "${2:-3}" "${3:-user}" "${4:-50}"
  export E2E_MIRROR_DIR=${E2E_MIRROR_DIR:-$1/tests/e2e/mirror}
fi
e2e_enter_namespaces "$@"

build=$1
rounds=$2
who=$3
megabytes=$4
bench_begin "$build" "$who"

as_identity=("${E2E_AS[@]}")
root_flag=()
wp_root_flag=()
if [[ $who == root ]]; then root_flag=(--user=root) wp_root_flag=(--allow-root); fi

# ---- two sites with the same content: "blog" for fennox, "twin" for the script
e2e_fennox_ok create blog --title "Bench"
e2e_fennox_ok create twin --title "Bench"
declare -A port=([blog]=10000 [twin]=10001)
declare -A domain=([blog]=blog.local [twin]=twin.local)
declare -A version=([blog]=$E2E_MARIADB_VERSION [twin]=$E2E_MARIADB_VERSION)
declare -A scheme=([blog]=http [twin]=http)
wp_cli=$(find "$data/runtimes" -name wp-cli.phar | head -1)

# The command line and environment of each service of a running site, from /proc.
declare -A cmd env_of
read_commands() {
  local dir=$data/sites/$1 service pid
  for service in php nginx; do
    pid=$(e2e_processes_in "$dir" | awk -v s="/$service\$" '$3 ~ s { print $1 }' | sort -n | head -1)
    [[ -n $pid ]] || e2e_fail "$1 runs no $service"
    cmd[$service]=$(tr '\0' '\n' <"/proc/$pid/cmdline")
    if [[ $service == nginx ]]; then
      cmd[$service]=$(printf '%s\n' "$(readlink "/proc/$pid/exe")" -p "$dir" -c "$dir/conf/nginx/site.conf" -e stderr)
      [[ $who == root ]] && cmd[$service]+=$'\n-g\nuser root;'
    fi
    env_of[$service]=$(tr '\0' '\n' <"/proc/$pid/environ" | grep -E '^(LD_LIBRARY_PATH|PHP_[A-Z_]*)=' || true)
  done
}
read_commands twin
php_exe=$(head -1 <<<"${cmd[php]}")

mariadb_dir() { echo "$data/runtimes/mariadb/$1"; }
db_env() { echo "LD_LIBRARY_PATH=$(mariadb_dir "$1")/lib"; }
client() { # client VERSION SITE ARGS...: the database client of that version against the site's server
  local v=$1 name=$2
  shift 2
  env "$(db_env "$v")" "$(mariadb_dir "$v")/bin/mariadb" --no-defaults --host=127.0.0.1 \
    "--port=$((port[$name] + 2000))" --user=root "$@"
}

# ---- 50 MB of posts in both sites
fill() {
  local name=$1 rows=$((megabytes * 1024 / 2))
  client "${version[$name]}" "$name" "${name}" -e "
    INSERT INTO wp_posts (post_author, post_date, post_date_gmt, post_content, post_title, post_excerpt,
      post_status, post_name, to_ping, pinged, post_modified, post_modified_gmt, post_content_filtered, guid)
    SELECT 1, NOW(), UTC_TIMESTAMP(), REPEAT(CONCAT('Bench post ', seq, ' at http://$name.local/ '), 60),
      CONCAT('Bench ', seq), '', 'publish', CONCAT('bench-', seq), '', '', NOW(), UTC_TIMESTAMP(), '',
      CONCAT('http://$name.local/?p=', seq)
    FROM seq_1_to_$rows;"
}
fill blog
fill twin
size=$(client "${version[blog]}" blog -N -e "ANALYZE TABLE blog.wp_posts; SELECT ROUND(SUM(data_length + index_length) / 1048576) FROM information_schema.tables WHERE table_schema = 'blog'" | tail -1)
e2e_say "each site's database: $size MB"

# ---- watching a site answer
# Starts a watcher of SITE's home page; stop_watch prints the longest gap (ms) between answers.
start_watch() {
  local name=$1 log=$E2E_TMP/watch.log
  : >"$log"
  (
    while :; do
      code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 -H "Host: ${domain[$name]}" \
        "http://127.0.0.1:${port[$name]}/" 2>/dev/null || true)
      # A redirect answers too: WordPress sends one when asked under the address it just left.
      [[ $code =~ ^(200|301|302)$ ]] && now_ms >>"$log"
      sleep 0.02
    done
  ) &
  watch_pid=$!
  watch_from=$(now_ms)
}
stop_watch() {
  local until
  until=$(now_ms)
  kill "$watch_pid" 2>/dev/null
  wait "$watch_pid" 2>/dev/null || true
  awk -v from="$watch_from" -v until="$until" 'BEGIN { last = from; gap = 0 }
    { if ($1 - last > gap) gap = $1 - last; last = $1 } END { if (until - last > gap) gap = until - last; print gap }' \
    "$E2E_TMP/watch.log"
}

# ---- by hand
dir_of() { echo "$data/sites/$1"; }
stop_all() {
  local dir pids _
  dir=$(dir_of "$1")
  # Every process of the site, as the pid files do not name all of them (nginx keeps its own).
  pids=$(e2e_processes_in "$dir" | awk '{ print $1 }')
  # shellcheck disable=SC2086
  [[ -n $pids ]] && kill -TERM $pids 2>/dev/null || true
  for _ in $(seq 3000); do
    [[ -z $(e2e_processes_in "$dir") ]] && break
    sleep 0.01
  done
  rm -f "$dir"/run/*.pid
}
start_service() { # start_service SITE SERVICE WAIT_PORT ARGV... (environment from env_of or DB_ENV)
  local name=$1 service=$2 wait_port=$3 dir tries=0
  shift 3
  dir=$(dir_of "$name")
  local -a envs
  mapfile -t envs < <(grep -v '^$' <<<"${START_ENV:-}" || true)
  (cd "$dir" && exec env "${envs[@]}" setsid "${as_identity[@]}" "$@" </dev/null >>"$dir/logs/hand-$service.log" 2>&1) &
  until port_open "$wait_port"; do
    ((++tries < 6000)) || e2e_fail "$service of $name did not open port $wait_port"
    sleep 0.01
  done
}
start_db() { # start_db SITE VERSION
  local name=$1 v=$2 dir base
  dir=$(dir_of "$name")
  base=$(mariadb_dir "$v")
  START_ENV=$(db_env "$v") start_service "$name" mariadb $((port[$name] + 2000)) "$base/bin/mariadbd" \
    "--defaults-file=$dir/conf/mariadb/my.cnf" "--datadir=$dir/db" "--basedir=$base" "${root_flag[@]}"
}
start_front() {
  local name=$1
  local -a argv
  mapfile -t argv <<<"${cmd[php]}"
  START_ENV=${env_of[php]} start_service "$name" php $((port[$name] + 1000)) "${argv[@]}"
  mapfile -t argv <<<"${cmd[nginx]}"
  START_ENV=${env_of[nginx]} start_service "$name" nginx "${port[$name]}" "${argv[@]}"
}
wp() {
  local name=$1 dir
  shift
  dir=$(dir_of "$name")
  (cd "$dir/app" && PATH="$(mariadb_dir "${version[$name]}")/bin:$PATH" XDEBUG_MODE=off "${as_identity[@]}" \
    "$php_exe" -d memory_limit=-1 -d error_reporting=8191 "$wp_cli" "--path=$dir/app" --skip-themes --skip-plugins \
    "${wp_root_flag[@]}" "$@" --no-color >/dev/null)
}
dump() { # dump SITE FILE
  local v=${version[$1]}
  env "$(db_env "$v")" "$(mariadb_dir "$v")/bin/mariadb-dump" --no-defaults --host=127.0.0.1 \
    "--port=$((port[$1] + 2000))" --user=root --single-transaction --routines --triggers --events --add-drop-table \
    --add-drop-database --databases "$1" >"$2"
}

hand_db() { # hand_db SITE VERSION
  local name=$1 v=$2 dir base
  dir=$(dir_of "$name")
  base=$(mariadb_dir "$v")
  dump "$name" "$dir/hand.sql"
  stop_all "$name"
  rm -rf "$dir/db.hand"
  mv "$dir/db" "$dir/db.hand"
  (cd "$dir" && env "$(db_env "$v")" "${as_identity[@]}" "$base/scripts/mariadb-install-db" \
    "--defaults-file=$dir/conf/mariadb/my.cnf" "--datadir=$dir/db" --auth-root-authentication-method=normal \
    --skip-test-db --force "--basedir=$base" "${root_flag[@]}" >/dev/null 2>&1)
  start_db "$name" "$v"
  version[$name]=$v
  client "$v" "$name" -e "CREATE DATABASE IF NOT EXISTS $name; CREATE USER IF NOT EXISTS 'wp'@'%' IDENTIFIED BY 'wp';
    GRANT ALL PRIVILEGES ON $name.* TO 'wp'@'%'; FLUSH PRIVILEGES;"
  # Older clients refuse the sandbox command newer dump tools put first: left out, as fennox does.
  sed '1{/enable the sandbox mode/d}' "$dir/hand.sql" | client "$v" "$name"
  start_front "$name"
  rm -rf "$dir/db.hand"
}

restart_all() {
  stop_all "$1"
  start_db "$1" "${version[$1]}"
  start_front "$1"
}

hand_domain() { # hand_domain SITE NEW_DOMAIN
  local name=$1 new=$2 dir old_url new_url
  dir=$(dir_of "$name")
  old_url=${scheme[$name]}://${domain[$name]}
  new_url=${scheme[$name]}://$new
  dump "$name" "$dir/hand.sql"
  wp "$name" search-replace "$old_url" "$new_url" --all-tables-with-prefix --precise --skip-columns=guid
  wp "$name" option update home "$new_url"
  wp "$name" option update siteurl "$new_url"
  grep -rl "${domain[$name]}" "$dir/conf" | xargs sed -i "s/${domain[$name]//./\\.}/$new/g"
  domain[$name]=$new
  restart_all "$name"
}

hand_https() { # hand_https SITE on|off
  local name=$1 url old_url
  old_url=${scheme[$name]}://${domain[$name]}
  [[ $2 == on ]] && scheme[$name]=https || scheme[$name]=http
  url=${scheme[$name]}://${domain[$name]}
  wp "$name" search-replace "$old_url" "$url" --all-tables-with-prefix --precise --skip-columns=guid
  wp "$name" option update home "$url"
  wp "$name" option update siteurl "$url"
  restart_all "$name"
}

# ---- the rounds
declare -A times gaps
measure() { # measure KEY COMMAND...: times the command with the watcher on the site in $SITE
  local key=$1 start took gap
  shift
  start_watch "$SITE"
  start=$(now_ms)
  "$@"
  took=$(($(now_ms) - start))
  gap=$(stop_watch)
  times[$key]+="$took "
  gaps[$key]+="$gap "
}
fennox_db() { e2e_fennox_ok db blog mariadb "$1"; version[blog]=$1; }
fennox_domain() { e2e_fennox_ok domain blog "$1"; domain[blog]=$1; }
fennox_https() { e2e_fennox_ok https blog "$1"; }

for round in $(seq "$rounds"); do
  e2e_say "round $round"
  for v in "$E2E_MARIADB_OLD_VERSION" "$E2E_MARIADB_VERSION"; do
    SITE=blog measure db.fennox fennox_db "$v"
    SITE=twin measure db.hand hand_db twin "$v"
  done
  for there in news "" ; do
    SITE=blog measure domain.fennox fennox_domain "${there:-blog}${there:+-blog}.local"
    SITE=twin measure domain.hand hand_domain twin "${there:-twin}${there:+-twin}.local"
  done
  for state in on off; do
    SITE=blog measure https.fennox fennox_https "$state"
    SITE=twin measure https.hand hand_https twin "$state"
  done
done

echo
echo "switch benchmark ($who, $rounds rounds, database $size MB; times in ms, medians)"
printf '%-8s %10s %10s %7s %16s %16s\n' change fennox by-hand ratio "fennox down max" "by-hand down max"
for change in db domain https; do
  f=$(tr ' ' '\n' <<<"${times[$change.fennox]}" | grep . | median)
  h=$(tr ' ' '\n' <<<"${times[$change.hand]}" | grep . | median)
  fg=$(tr ' ' '\n' <<<"${gaps[$change.fennox]}" | grep . | sort -n | tail -1)
  hg=$(tr ' ' '\n' <<<"${gaps[$change.hand]}" | grep . | sort -n | tail -1)
  printf '%-8s %10s %10s %7s %16s %16s\n' "$change" "$f" "$h" "$(ratio "$f" "$h")" "$fg" "$hg"
done
