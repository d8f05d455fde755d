#!/usr/bin/env bash
# A kill of fennox's whole process group, as a terminal or a supervisor sends it, from one table:
# the command (`access` or `stop`, which cut an oversized nginx access log while nginx is held
# still, or a database switch, which starts a server for itself alone) is killed with its group at
# a moment of its work. After each round no process of the site is left stopped, nothing that was
# to end with the command runs, and the site answers with `list` saying "running" (after a `start`
# where the command was a stop or a switch).
#
#   scenarios/group_kill.sh root|user BUILD_DIR
#
# Moments: "held" right after nginx was stopped for the cut (state T); "copying" while the ".1"
# file of the cut is written; "emptied" once the ".1" file stands in place and nginx is still held,
# just before it is let go; "spawned" once the switch's own database server was started (its pid
# file written). A round whose command ended before its moment came says so. Each round puts the
# kill at another point of the command's work: the "held" rows come twice.
#
# E2E_GROUP_KILL_ROWS="2 5" runs only those rows of the table.
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 2 ]]; then set -- "$1" "$(realpath "$2")" "${@:3}"; fi
e2e_enter_namespaces "$@"

who=${1:?usage: group_kill.sh root|user BUILD_DIR}
build=${2:?usage: group_kill.sh root|user BUILD_DIR}

e2e_begin "$who" "$build"
signal_at=$build/tests/e2e/e2e_signal_at
[[ -x $signal_at ]] || e2e_fail "no $signal_at: build the e2e_signal_at target"

site=$XDG_DATA_HOME/fennox/sites/blog
access_log=$site/logs/nginx-access.log
limit=$((4 * 1024 * 1024))

# command moment
table=(
  "access held"
  "access copying"
  "access emptied"
  "stop   held"
  "db     spawned"
  "access held"
  "stop   held"
)

# The live processes of process group PGID.
group_members() {
  local pgid=$1 stat line fields
  for stat in /proc/[0-9]*/stat; do
    line=$(cat "$stat" 2>/dev/null) || continue
    read -r -a fields <<<"${line##*) }"
    [[ ${fields[2]} == "$pgid" && ${fields[0]} != Z ]] || continue
    stat=${stat#/proc/}
    echo "${stat%/stat}"
  done
}

# "PID EXE" of every process of the site that stands stopped.
stopped_in_site() {
  local pid exe _ line
  while read -r pid _ exe; do
    line=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    line=${line##*) }
    [[ ${line:0:1} == T ]] && echo "$pid $exe"
  done < <(e2e_processes_in "$site")
  return 0
}

# The database servers that work in the site folder.
site_database_servers() { e2e_processes_in "$site" | awk '$3 ~ /\/(mariadbd|mysqld)$/ { print $1 }'; }

# The files (and processes) whose state is MOMENT, one per line as "FILE|TEXT" (e2e_fennox_cut).
moment_lines() {
  local nginx
  nginx=$(group_members "$(cat "$site/run/nginx.pid")" | tr '\n' ' ')
  case $1 in
    held) echo "--stopped|$nginx" ;;
    copying) echo "$access_log.1.tmp-*|" ;;
    emptied) printf '%s\n' "--stopped|$nginx" "$access_log.1|" ;;
    spawned) printf '%s\n' "$site/db.*.bak|" "$site/run/mariadb.pid|" ;;
    *) e2e_fail "no moment $1" ;;
  esac
}

# The site answers on its own port and `list` says it runs.
expect_serving() {
  local status
  e2e_expect_http 200 "http://127.0.0.1:$(e2e_site_column blog http_port)/" blog.local '<title>'
  e2e_fennox_ok list
  status=$(awk '$1 == "blog" { print $3 }' <<<"$E2E_OUT")
  [[ $status == running ]] || e2e_fail "$1: list says blog is '$status', not running: $E2E_OUT"
}

e2e_fennox_ok create blog
expect_serving "after create"

n=0
for row in "${table[@]}"; do
  n=$((n + 1))
  [[ -z ${E2E_GROUP_KILL_ROWS:-} || " $E2E_GROUP_KILL_ROWS " == *" $n "* ]] || continue
  read -r command moment <<<"$row"
  context="$command killed with its group ($moment)"
  case $command in
    access | stop)
      : | e2e_run tee "$access_log" >/dev/null
      # A copy that the kill of an earlier round cut short would be this round's moment at once.
      rm -f "$access_log.1" "$access_log".1.tmp-*
      e2e_fill_log "$access_log" $((limit + 65536))
      args=("$command" blog)
      ;;
    db)
      if [[ $(e2e_site_column blog db_version) == "$E2E_MARIADB_VERSION" ]]; then to=$E2E_MARIADB_OLD_VERSION; else to=$E2E_MARIADB_VERSION; fi
      args=(db blog mariadb "$to")
      ;;
  esac
  e2e_fennox_cut "$signal_at" KILL "$(moment_lines "$moment")" : "${args[@]}"
  [[ $SIGNALLED == yes ]] ||
    e2e_say "$context: the command ended before the moment came (exit $STATUS; log and .1: $(stat -c %s "$access_log" "$access_log.1" 2>&1 | tr '\n' ' '))"

  # The guard lets the held processes go on, or ends the server that was to end with the command, at
  # once: a moment is plenty. (A switch that finished leaves the site's own server running.)
  own_server=$([[ $command == db && $SIGNALLED == yes ]] && echo yes || echo no)
  for _ in $(seq 100); do
    [[ -z $(stopped_in_site) ]] && { [[ $own_server == no ]] || [[ -z $(site_database_servers) ]]; } && break
    sleep 0.05
  done
  left=$(stopped_in_site)
  [[ -z $left ]] || e2e_fail "$context: processes of the site stand stopped: $left"
  if [[ $own_server == yes ]]; then
    left=$(site_database_servers)
    [[ -z $left ]] || e2e_fail "$context: the switch's own database server outlived it: $left"
  fi

  [[ $command == access ]] || e2e_fennox_ok start blog
  expect_serving "$context"
done

e2e_fennox_ok delete blog
e2e_say "group_kill: all checks passed"
