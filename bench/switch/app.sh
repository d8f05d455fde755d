#!/usr/bin/env bash
# Times the PHP, web-server and WordPress switches of fennox on a site with a 50 MB database against
# the same changes made by hand, and reports for each the ratio and the longest time the site did
# not answer. A benchmark, run by hand as root: it is not part of the test suite.
#
#   bench/switch.sh [BUILD_DIR] [ROUNDS] [root|user]
#
# It runs inside the end-to-end harness's private namespaces (tests/e2e/lib.sh) against the
# loopback mirror, with the installed fennox (cmake --install of BUILD_DIR). "user" (the default)
# runs fennox, the hand steps and every service as the account nobody; "root" as root, with the
# site served through the front proxy on 127.0.0.1:80.
#
# By hand, per switch:
# - PHP and web server: the site's services stopped (TERM to each service's process group, waiting
#   until they are gone), the configuration files of the target set-up put in place (the ones
#   fennox wrote for it, kept from a switch fennox made before), and the database, PHP and the web
#   server started with the command lines and environment fennox's processes ran with (read from
#   /proc), each polled every 10 ms until its port answers.
# - WordPress: the database dumped with the same dump tool and options, then WP-CLI "core update
#   --version=V --force", "core update-db" and the two "config set" of the automatic updates, as
#   fennox sends them. fennox does more for safety: it copies the old core aside and keeps a journal,
#   so a failed or killed switch can be undone.
# While each switch runs, a probe asks the site's front page every 20 ms; the longest run of
# answers that are not 200 (or of no answer) is the time the site was not answering.
set -euo pipefail
source "$(dirname "$0")/../../tests/e2e/lib.sh"
source "$(dirname "$0")/../../bench/lib.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} ]]; then
  set -- "$(realpath "${1:-build}")" "${2:-3}" "${3:-user}"
  export E2E_MIRROR_DIR=${E2E_MIRROR_DIR:-$1/tests/e2e/mirror}
fi
e2e_enter_namespaces "$@"

build=$1
rounds=$2
who=$3
bench_begin "$build" "$who"
[[ -n ${E2E_WORDPRESS_NEW_VERSION:-} ]] || e2e_skip "the mirror holds no second WordPress version"

site=$data/sites/blog
port=10000
if [[ $who == root ]]; then url=http://127.0.0.1/; else url=http://127.0.0.1:$port/; fi

# ---- the site and its 50 MB database
e2e_fennox_ok create blog --title "Switch Bench"
db_base=$(dirname "$(dirname "$(e2e_processes_in "$site" | awk '$3 ~ /\/mariadbd$/ { print $3; exit }')")")
db_name=$(sed -n "s/.*define( *'DB_NAME', *'\([A-Za-z0-9_]*\)'.*/\1/p" "$site/app/wp-config.php")
[[ -n $db_name ]] || e2e_fail "no database name in wp-config.php"
sql() { "$db_base/bin/mariadb" --no-defaults --host=127.0.0.1 "--port=$((port + 2000))" --user=root -N "$@"; }
sql "$db_name" -e "
  INSERT INTO wp_posts (post_author, post_date, post_date_gmt, post_content, post_title, post_excerpt, post_status,
                        comment_status, ping_status, post_name, to_ping, pinged, post_modified, post_modified_gmt,
                        post_content_filtered, post_parent, guid, menu_order, post_type, comment_count)
  SELECT 1, NOW(), NOW(), REPEAT(CONCAT('Paragraph of bench post ', seq, '. '), 48), CONCAT('Bench post ', seq), '',
         'draft', 'closed', 'closed', CONCAT('bench-', seq), '', '', NOW(), NOW(), '', 0, '', 0, 'post', 0
  FROM seq_1_to_25000;"
sql "$db_name" -e "ANALYZE TABLE wp_posts" >/dev/null
size=$(sql -e "SELECT ROUND(SUM(data_length + index_length) / 1048576) FROM information_schema.tables
               WHERE table_schema = '$db_name'")
echo "bench: $rounds rounds as $who, database of $size MB (PHP $E2E_PHP_VERSION and 7.4.33, nginx and Apache," \
  "WordPress $E2E_WORDPRESS_VERSION and $E2E_WORDPRESS_NEW_VERSION)" >&2

# ---- the probe: "ms code" lines while it runs
probe_log=$E2E_TMP/probe.log
probe_start() {
  : >"$probe_log"
  (
    while :; do
      code=$(curl -s -o /dev/null --max-time 2 -w '%{http_code}' -H 'Host: blog.local' "$url" || true)
      echo "$(now_ms) $code" >>"$probe_log"
      sleep 0.02
    done
  ) &
  probe_pid=$!
}
# The longest time from a failed answer to the next good one, in ms (the probe runs on until the site
# answers again, 20 s at most).
probe_stop() {
  local tries=0
  until [[ $(tail -n 1 "$probe_log" | cut -d' ' -f2) == 200 ]] || ((++tries > 1000)); do sleep 0.02; done
  kill "$probe_pid" 2>/dev/null || true
  wait "$probe_pid" 2>/dev/null || true
  awk '$2 != 200 { if (!down) { down = 1; since = $1 } next }
       { if (down) { gap = $1 - since; if (gap > longest) longest = gap; down = 0 } }
       END { if (down) longest = -1; print longest + 0 }' "$probe_log"
}

# ---- set-ups as fennox runs them: configuration files and service command lines
# A service's group leader (it runs in a session of its own): "exe<TAB>cwd" then its arguments, then
# its LD_LIBRARY_PATH and PHP_* variables, one per line, in $E2E_TMP/setup-NAME/SERVICE.
record_setup() {
  local name=$1 dir=$E2E_TMP/setup-$1 pid exe kind
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -a "$site/conf" "$dir/conf"
  cp -a "$site/app/router.php" "$dir/router.php" 2>/dev/null || true
  while read -r pid _ exe; do
    [[ $(awk '{ print $6 }' "/proc/$pid/stat") == "$pid" ]] || continue
    case $exe in
      */mariadbd) kind=1-db ;;
      */nginx | */apache2) kind=3-web ;;
      */php* ) kind=2-php ;;
      *) continue ;;
    esac
    {
      printf '%s\t%s\n' "$exe" "$(readlink "/proc/$pid/cwd")"
      # nginx shows "nginx: master process ARGS" in place of its arguments.
      # Its paths hold no spaces; the value of -g (a directive) may, and is the last argument.
      if tr '\0' '\n' <"/proc/$pid/cmdline" | head -1 | grep -q '^nginx: master process '; then
        tr '\0' '\n' <"/proc/$pid/cmdline" | head -1 | sed 's/^nginx: master process //' |
          awk '{ for (i = 2; i <= NF; i++) { if ($i == "-g") { print $i; rest = $(i + 1);
                   for (j = i + 2; j <= NF; j++) rest = rest " " $j; print rest; break } print $i } }'
      else
        tr '\0' '\n' <"/proc/$pid/cmdline" | tail -n +2
      fi
      echo "--env--"
      tr '\0' '\n' <"/proc/$pid/environ" | grep -E '^(LD_LIBRARY_PATH|PHP_[A-Z_]*|FNX_[A-Z_]*)=' || true
    } >"$dir/$kind"
  done < <(e2e_processes_in "$site")
  [[ -f $dir/1-db && -f $dir/2-php && -f $dir/3-web ]] || e2e_fail "set-up $name: not every service was found"
}

hand_stop() {
  local groups=() pid
  while read -r pid _; do
    [[ $(awk '{ print $6 }' "/proc/$pid/stat" 2>/dev/null) == "$pid" ]] && groups+=("$pid")
  done < <(e2e_processes_in "$site")
  for pid in "${groups[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${groups[@]}"; do
    while kill -0 -- "-$pid" 2>/dev/null; do sleep 0.01; done
  done
}

hand_start_setup() {
  local dir=$E2E_TMP/setup-$1 file head exe cwd wait_port tries
  rm -rf "$site/conf"
  cp -a "$dir/conf" "$site/conf"
  [[ -f $dir/router.php ]] && cp -a "$dir/router.php" "$site/app/router.php"
  for file in "$dir"/1-db "$dir"/2-php "$dir"/3-web; do
    head=$(head -1 "$file")
    exe=${head%%$'\t'*}
    cwd=${head#*$'\t'}
    local -a argv=() envs=()
    mapfile -t argv < <(sed -n '2,/^--env--$/p' "$file" | sed '$d')
    mapfile -t envs < <(sed -n '/^--env--$/,$p' "$file" | tail -n +2)
    (cd "$cwd" && exec env "${envs[@]}" setsid "${E2E_AS[@]}" "$exe" "${argv[@]}" </dev/null \
      >>"$site/logs/hand.log" 2>&1) &
    case $file in
      */1-db) wait_port=$((port + 2000)) ;;
      */2-php) wait_port=$((port + 1000)) ;;
      *) wait_port=$port ;;
    esac
    tries=0
    until port_open "$wait_port"; do
      ((++tries < 3000)) || e2e_fail "by hand: $exe did not open port $wait_port"
      sleep 0.01
    done
  done
}

# ---- WordPress by hand, with the same tools fennox runs
wp_cli=$(find "$data/runtimes" -name wp-cli.phar | head -1)
wp_flags=(--skip-themes --skip-plugins "--path=$site/app")
[[ $who == root ]] && wp_flags+=(--allow-root)
wp() {
  (cd "$site/app" && PATH="$db_base/bin:$PATH" XDEBUG_MODE=off "${E2E_AS[@]}" "$php_exe" -d memory_limit=-1 \
    -d error_reporting=8191 "$wp_cli" "${wp_flags[@]}" "$@" --no-color)
}
# The same steps as fennox's switch: the database dumped, the old core copied aside (everything of
# the site root but wp-content), the core replaced and the database migrated, the default themes the
# site lacks added from the archive, the active theme asked for, automatic updates turned off; then
# the copy of the old core removed. Only the journal and the checks around the steps are left out.
hand_wordpress() {
  local version=$1 aside=$E2E_TMP/hand-core themes=$E2E_TMP/hand-themes entry
  "$db_base/bin/mariadb-dump" --no-defaults --host=127.0.0.1 "--port=$((port + 2000))" --user=root \
    --single-transaction --routines --triggers --events --add-drop-table --add-drop-database --databases "$db_name" \
    >"$E2E_TMP/hand-dump.sql"
  rm -rf "$aside" "$themes"
  mkdir -p "$aside" "$themes"
  (cd "$site/app" && find . -mindepth 1 -maxdepth 1 ! -name wp-content -exec cp -a {} "$aside/" \;)
  sync -f "$aside"
  wp core update "--version=$version" --force >/dev/null
  wp core update-db >/dev/null
  tar -xzf "$WP_CLI_CACHE_DIR/core/wordpress-$version-en_US.tar.gz" -C "$themes" --strip-components=3 \
    wordpress/wp-content/themes
  for entry in "$themes"/*; do
    [[ -e $site/app/wp-content/themes/$(basename "$entry") ]] || mv "$entry" "$site/app/wp-content/themes/"
  done
  e2e__own "$site/app/wp-content/themes"
  wp theme list --status=active --field=name >/dev/null
  wp config set WP_AUTO_UPDATE_CORE false --raw --type=constant >/dev/null
  wp config set AUTOMATIC_UPDATER_DISABLED true --raw --type=constant >/dev/null
  rm -rf "$aside" "$themes"
}

# ---- one measurement of a command, added to the series KIND: its time and the longest gap, in ms
declare -A times gaps
measure() {
  local kind=$1 t gap
  shift
  probe_start
  t=$(now_ms)
  "$@"
  t=$(($(now_ms) - t))
  gap=$(probe_stop)
  times[$kind]+="$t "
  gaps[$kind]+="$gap "
}
hand_switch() { hand_stop; hand_start_setup "$1"; }
# The first requests after a core change by hand may still fail for a moment.
wait_answering() {
  local tries=0
  until [[ $(curl -s -o /dev/null --max-time 2 -w '%{http_code}' -H 'Host: blog.local' "$url" || true) == 200 ]]; do
    ((++tries < 200)) || e2e_expect_http 200 "$url" blog.local '<title>'
    sleep 0.05
  done
}
# Services started by hand have no pid files of fennox's: they are ended before fennox takes over.
back_to_fennox() { hand_stop; e2e_fennox_ok start blog; }

# The three set-ups, each reached once by fennox before the rounds.
record_setup php82-nginx
e2e_fennox_ok php blog 7.4
record_setup php74-nginx
e2e_fennox_ok php blog "$E2E_PHP_VERSION"
e2e_fennox_ok server blog apache
record_setup php82-apache
e2e_fennox_ok server blog nginx
php_exe=$(awk 'NR == 1 { sub(/\t.*/, ""); print }' "$E2E_TMP/setup-php82-nginx/2-php")

for i in $(seq "$rounds"); do
  measure php-fennox e2e_fennox_ok php blog 7.4
  measure php-fennox e2e_fennox_ok php blog "$E2E_PHP_VERSION"
  measure php-hand hand_switch php74-nginx
  measure php-hand hand_switch php82-nginx
  back_to_fennox

  measure server-fennox e2e_fennox_ok server blog apache
  measure server-fennox e2e_fennox_ok server blog nginx
  measure server-hand hand_switch php82-apache
  measure server-hand hand_switch php82-nginx
  back_to_fennox

  measure wp-fennox e2e_fennox_ok wp blog "$E2E_WORDPRESS_NEW_VERSION"
  measure wp-fennox e2e_fennox_ok wp blog "$E2E_WORDPRESS_VERSION"
  measure wp-hand hand_wordpress "$E2E_WORDPRESS_NEW_VERSION"
  measure wp-hand hand_wordpress "$E2E_WORDPRESS_VERSION"
  wait_answering
  echo "round $i: php ${times[php-fennox]}/ ${times[php-hand]}; server ${times[server-fennox]}/ ${times[server-hand]};" \
    "wp ${times[wp-fennox]}/ ${times[wp-hand]}" >&2
done

longest() { tr ' ' '\n' | grep -v '^$' | sort -n | tail -1; }
for kind in php server wp; do
  f=$(tr ' ' '\n' <<<"${times[$kind-fennox]}" | grep -v '^$' | median)
  h=$(tr ' ' '\n' <<<"${times[$kind-hand]}" | grep -v '^$' | median)
  printf '%-7s switch: fennox %6s ms, by hand %6s ms, ratio %s (goal: at most 1.30); longest time not answering: fennox %s ms, by hand %s ms\n' \
    "$kind" "$f" "$h" "$(ratio "$f" "$h")" "$(longest <<<"${gaps[$kind-fennox]}")" "$(longest <<<"${gaps[$kind-hand]}")"
done
