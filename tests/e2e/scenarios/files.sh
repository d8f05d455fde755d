#!/usr/bin/env bash
# Only what is its own: the files fennox and the servers it starts write in a site folder and in the
# router folder.
#
#   scenarios/files.sh root|user BUILD_DIR
#
# - Links (and a file in a folder's place) standing where a server writes by itself (nginx's and
#   MariaDB's pid files, nginx's temporary folders, the front proxy's access log) or where fennox
#   writes (a conf folder) are removed before the servers start: nothing is written where they led.
# - A site log that has another name elsewhere is never cut; a log cut while requests arrive keeps
#   every request line in the log or its ".1"; a read-only `access` cuts only when it can take the
#   instance lock; a start right after a cut keeps the lines the cut kept.
# - The front proxy's logs are cut back past 4 MiB like the sites' logs.
# - root: an old front proxy that does not quit is ended without the other program its process group
#   holds.
# - What a killed write left beside fennox's own files is removed when a command enters the site, and
#   never exported; look-alikes of the user's stay.
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 2 ]]; then set -- "$1" "$(realpath "$2")" "${@:3}"; fi
e2e_enter_namespaces "$@"

who=${1:?usage: files.sh root|user BUILD_DIR}
build=${2:?usage: files.sh root|user BUILD_DIR}

e2e_begin "$who" "$build"

data=$XDG_DATA_HOME/fennox
site=$data/sites/blog
router=$data/run/router
victims=$HOME/victims
limit=$((4 * 1024 * 1024))

e2e_fennox_ok create blog
port=$(e2e_site_column blog http_port)
if [[ $who == root ]]; then address=http://127.0.0.1; else address=http://127.0.0.1:$port; fi

size_of() { stat -c %s "$1"; }

# ---- 1. Links where the servers write by themselves, and a conf folder swapped for a link
e2e_fennox_ok stop blog
e2e_run mkdir -p "$victims/dir" "$victims/conf"
for victim in nginx-pid db-pid; do e2e_run sh -c "printf keep >'$victims/$victim'"; done
e2e_run ln -sfn "$victims/nginx-pid" "$site/nginx.pid"
e2e_run ln -sfn "$victims/db-pid" "$site/run/db.pid"
e2e_run rm -rf "$site/temp/nginx-client-body" "$site/conf/nginx" "$router/temp/client_body"
e2e_run ln -sfn "$victims/dir" "$site/temp/nginx-client-body"
e2e_run ln -sfn "$victims/conf" "$site/conf/nginx"
e2e_run ln -sfn "$victims/dir" "$router/temp/client_body"
e2e_run ln -sfn "$victims/made-by-the-front-proxy" "$router/logs/access.log"
e2e_run ln -sfn "$victims/made-by-nginx" "$site/temp/nginx-proxy"

e2e_fennox_ok start blog
e2e_expect_http 200 "$address/" blog.local '<title>'
for victim in nginx-pid db-pid; do
  [[ $(cat "$victims/$victim") == keep ]] || e2e_fail "a server wrote through a link into $victim: $(cat "$victims/$victim")"
done
for made in made-by-the-front-proxy made-by-nginx; do
  [[ ! -e $victims/$made ]] || e2e_fail "a server created $made where a link led"
done
[[ -z $(ls -A "$victims/dir") && -z $(ls -A "$victims/conf") ]] ||
  e2e_fail "something was written into a folder a link led to: $(ls -A "$victims/dir" "$victims/conf")"
for folder in "$site/temp/nginx-client-body" "$site/temp/nginx-proxy" "$site/conf/nginx" "$router/temp/client_body"; do
  [[ -d $folder && ! -L $folder ]] || e2e_fail "$folder is not a real folder again"
done
[[ -f $site/conf/nginx/site.conf ]] || e2e_fail "site.conf was not written into a real conf/nginx"
for pid_file in "$site/nginx.pid" "$site/run/db.pid"; do
  [[ -f $pid_file && ! -L $pid_file ]] || e2e_fail "$pid_file is not a plain file"
  [[ -d /proc/$(cat "$pid_file") ]] || e2e_fail "$pid_file names no running process: $(cat "$pid_file")"
done
[[ ! -L $router/logs/access.log ]] || e2e_fail "the front proxy's access log is still a link"

# ---- 2. Cutting the site's logs
# A log with another name: a file of the user's that happens to be linked into the logs folder.
e2e_run sh -c "head -c 5242880 /dev/zero | tr '\\0' u >'$HOME/big'"
e2e_run ln "$HOME/big" "$site/logs/hard.log"
e2e_fennox_ok login blog
[[ $(size_of "$HOME/big") == 5242880 && $(tr -d u <"$HOME/big" | wc -c) == 0 ]] ||
  e2e_fail "the user's file with a name in the logs folder was cut: $(size_of "$HOME/big") bytes"
[[ ! -e $site/logs/hard.log.1 ]] || e2e_fail "a log with two names was cut"
e2e_run rm -f "$site/logs/hard.log"

# A read-only command cuts only under the instance lock: while another command holds it, nothing.
access_log=$site/logs/nginx-access.log
e2e_fill_log "$access_log" $((limit + 4096))
mkdir -p "$E2E_TMP/holder"
cp "$(command -v sleep)" "$E2E_TMP/holder/fennox"
"$E2E_TMP/holder/fennox" 600 &
holder=$!
echo "$holder" >"$data/run/fennox.lock"
before=$(size_of "$access_log")
e2e_fennox_ok access blog
(($(size_of "$access_log") >= before)) || e2e_fail "access cut a log while another command held the lock"
kill "$holder"
wait "$holder" 2>/dev/null || true
rm -f "$data/run/fennox.lock"
e2e_fennox_ok access blog
(($(size_of "$access_log") <= limit)) || e2e_fail "access left the access log at $(size_of "$access_log") bytes"
(($(size_of "$access_log.1") <= limit)) || e2e_fail "the kept access log holds $(size_of "$access_log.1") bytes"

# While requests arrive, the cut keeps every request line in the log or its ".1". nginx answers
# names that begin with a dot itself (403), so the requests come fast.
requests=20000
: | e2e_run tee "$access_log" >/dev/null
e2e_fill_log "$access_log" $((limit - 1024 * 1024))
curl -s "http://127.0.0.1:$port/.n[1-$requests]" -H 'Host: blog.local' >/dev/null &
client=$!
while kill -0 "$client" 2>/dev/null; do e2e_fennox_ok access blog; done
wait "$client" || e2e_fail "the requests did not all get an answer"
e2e_fennox_ok access blog
[[ -f $access_log.1 ]] && grep -q 'GET /\.n' "$access_log.1" || e2e_fail "the access log was not cut while requests arrived"
logged=$(cat "$access_log.1" "$access_log" | grep -oE 'GET /\.n[0-9]+ ' | sort -u | wc -l)
((logged == requests)) || e2e_fail "$logged of $requests request lines are in the access log and its .1"
grep -q 'GET /\.n' "$access_log" || e2e_say "the cut came after the last request this time"

# A start right after a cut: the lines the cut kept in ".1" stay there, followed by those that came
# between the cut and the restart (added in place: ".1" stays within twice the limit).
: | e2e_run tee "$access_log" >/dev/null
e2e_run rm -f "$access_log.1"
padded=$((limit / 50))
e2e_run sh -c "seq -f 'padded line %09.0f of a log that grew while nothing watched' 1 $padded >>'$access_log'"
line_bytes=$(($(head -n1 "$access_log" | wc -c)))
e2e_fennox_ok access blog
[[ -f $access_log.1 ]] || e2e_fail "the padded access log was not cut"
padded_in() { cat "$access_log.1" "$access_log" | grep -c '^padded line ' || true; }
cut_kept=$(padded_in)
((cut_kept * line_bytes > limit / 2)) || e2e_fail "the cut kept only $cut_kept padded lines"
curl -s "http://127.0.0.1:$port/.after[1-5]" -H 'Host: blog.local' >/dev/null || e2e_fail "the requests after the cut got no answer"
nginx_before=$(cat "$site/nginx.pid")
e2e_fennox_ok start blog
[[ $(cat "$site/nginx.pid") != "$nginx_before" ]] || e2e_fail "start did not start the web server again"
# The five request lines are added after them: none of the kept lines goes.
kept=$(padded_in)
((kept == cut_kept)) ||
  e2e_fail "$kept of the $cut_kept padded lines the cut kept are in the access log and its .1 after the start"
last_padded=$(grep '^padded line ' "$access_log.1" | tail -n1)
[[ $last_padded == "$(printf 'padded line %09d' "$padded")"* ]] || e2e_fail "the last padded line is not in .1: $last_padded"
after=$(grep -oE 'GET /\.after[0-9]+ ' "$access_log.1" | sort -u | wc -l)
((after == 5)) || e2e_fail "$after of the 5 requests after the cut are in .1"
(($(size_of "$access_log.1") <= 2 * limit)) || e2e_fail "the access log's .1 holds $(size_of "$access_log.1") bytes"

# ---- 3. The front proxy's logs are cut back too, by each command that works on the front proxy
for log in access.log error.log; do e2e_fill_log "$router/logs/$log" $((limit + 65536)); done
e2e_fennox_ok stop blog
for log in access.log error.log; do
  (($(size_of "$router/logs/$log") <= limit)) || e2e_fail "the front proxy's $log holds $(size_of "$router/logs/$log") bytes"
  [[ -f $router/logs/$log.1 ]] || e2e_fail "the front proxy's $log was not kept as $log.1"
  (($(size_of "$router/logs/$log.1") <= limit)) || e2e_fail "the front proxy's $log.1 holds $(size_of "$router/logs/$log.1") bytes"
  tail -n1 "$router/logs/$log.1" | grep -q '^filler line' || e2e_fail "$log.1 does not end with the log's last lines"
done
e2e_fennox_ok start blog

# ---- 4. An old front proxy that does not quit, whose process group holds another program
if [[ $who == root ]]; then
  nginx=$(find "$data/runtimes/nginx" -maxdepth 2 -name nginx -type f | head -n1)
  master=$(cat "$router/logs/nginx.pid")
  kill -QUIT "$master"
  for _ in $(seq 100); do [[ -d /proc/$master ]] || break; sleep 0.1; done
  [[ ! -d /proc/$master ]] || e2e_fail "the front proxy did not quit"
  # A master that leads a process group holding a program of the user's, as a shell's job can.
  (cd "$router" && setsid bash -c 'sleep 600 & echo $! >"$2"; exec "$0" -p "$1" -c "$1/conf/router.conf" -e logs/error.log -g "user root;"' \
    "$nginx" "$router" "$E2E_TMP/mate.pid" </dev/null >/dev/null 2>&1 &)
  for _ in $(seq 100); do
    [[ -s $router/logs/nginx.pid && -s $E2E_TMP/mate.pid ]] && e2e__port_busy 80 && break
    sleep 0.1
  done
  master=$(cat "$router/logs/nginx.pid")
  mate=$(cat "$E2E_TMP/mate.pid")
  [[ $(awk '{ print $5 }' "/proc/$mate/stat") == "$master" ]] || e2e_fail "the program is not in the master's process group"
  # It cannot quit: the next command must end it.
  kill -STOP "$master"
  e2e_fennox_ok stop blog
  [[ ! -d /proc/$master ]] || e2e_fail "the old front proxy's master still runs"
  kill -0 "$mate" 2>/dev/null || e2e_fail "the program in the old front proxy's process group was ended with it"
  kill "$mate"
  e2e_fennox_ok start blog
  e2e_expect_http 200 http://127.0.0.1/ blog.local '<title>'
fi

# ---- 5. What killed writes left beside fennox's own files
e2e_run mkdir -p "$site/app/wp-content/mu-plugins" "$site/app/wp-content/uploads"
leftovers=(
  "$site/conf/nginx/site.conf.tmp-AbC123"
  "$site/conf/mariadb/my.cnf.tmp-x9Y8z7"
  "$site/app/wp-config.php.tmp-Xy12z9"
  "$site/app/router.php.tmp-000000"
  "$site/logs/nginx-access.log.1.tmp-QwErTy"
  "$site/run/nginx.pid.tmp-000001"
  "$site/db-switch.json.tmp-abcdef"
  "$site/app/wp-content/mu-plugins/fennox-magic-login.php.tmp-zzzzzz"
)
lookalikes=(
  "$site/app/notes.txt.tmp-abcdef"
  "$site/app/wp-config.php.tmp-abc"
  "$site/app/wp-content/uploads/photo.php.tmp-abcdef"
  "$site/export.json.tmp-abcdefg"
)
for file in "${leftovers[@]}" "${lookalikes[@]}"; do e2e_run sh -c "printf half >'$file'"; done
e2e_fennox_ok access blog
for file in "${leftovers[@]}"; do [[ ! -e $file ]] || e2e_fail "$file was left"; done
for file in "${lookalikes[@]}"; do [[ -e $file ]] || e2e_fail "$file of the user's was removed"; done
e2e_run mkdir -p "$HOME/exports"
e2e_fennox_ok export blog "$HOME/exports/blog.zip"
entries=$(unzip -Z1 "$HOME/exports/blog.zip")
e2e_expect_text "archive" "$entries" '^app/notes\.txt\.tmp-abcdef$'
e2e_expect_text "archive" "$entries" '^app/wp-content/uploads/photo\.php\.tmp-abcdef$'
for file in "${leftovers[@]}"; do
  if grep -qxF "${file#"$site"/}" <<<"$entries"; then e2e_fail "the archive holds ${file#"$site"/}"; fi
done

e2e_fennox_ok delete blog
e2e_say "files: all checks passed"
