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
# Moments: "held" right after nginx was stopped for the cut (state T), when the guard that is to let
# it go on may not have run a single step yet; "copying" right after the cut wrote, into its ".1"
# temporary file and while nginx is held, what the log gained since its first copy (requests keep
# coming, so it gains some; the copy is one write, so the kill comes at its end, as the file is put
# in place or the log emptied); "emptied" once the ".1" file stands in place and nginx is still held,
# just before it is let go; "spawned" once the switch's own database server wrote its pid file.
# That server writes it only once its guard was started, so "spawned" shows the whole program's
# road (the guard ends the server with the command's group, also when the kill comes right after
# the guard's start) but never lands before the guard was started: a kill of the whole group during
# that start is the unit test ChildProcess.AGroupToEndWithUsOutlivesNoKillOfOurWholeGroupDuringItsStart.
#
# A kill aimed at a process held still counts only when nginx still stood stopped right after it
# (e2e_signal_at says so); a command may also end before its moment comes. So a row runs rounds
# until one hits its moment, at most ROUNDS of them, and the scenario fails when none did: a cut
# that never held nginx still, or a switch that never started its own server, would otherwise pass
# unseen. The "held" rows come twice, the second time after the switch.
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

# command moment rounds
table=(
  "access held    3"
  "access copying 6"
  "access emptied 8"
  "stop   held    3"
  "db     spawned 3"
  "access held    3"
  "stop   held    3"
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
    copying) printf '%s\n' "--stopped|$nginx" "$access_log.1.tmp-*|--written" ;;
    emptied) printf '%s\n' "--stopped|$nginx" "$access_log.1|" ;;
    spawned) printf '%s\n' "$site/db.*.bak|" "$site/run/mariadb.pid|" ;;
    *) e2e_fail "no moment $1" ;;
  esac
}

# The sizes of the access log and its ".1", for a round that missed its moment.
log_sizes() {
  local file
  for file in "$access_log" "$access_log.1"; do printf ' %s %s' "${file##*/}" "$(stat -c %s "$file" 2>/dev/null || echo none)"; done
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

# One round: COMMAND killed with its group at MOMENT, and what it must leave. Sets HIT (yes when the
# kill came at the moment) and MISSED (why not).
kill_round() {
  local command=$1 moment=$2 context="$1 killed with its group ($2)" args to client='' own_server left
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
  if [[ $moment == copying ]]; then
    # nginx answers names that begin with a dot itself (403): the requests come fast.
    curl -s "http://127.0.0.1:$(e2e_site_column blog http_port)/.r[1-1000000]" -H 'Host: blog.local' >/dev/null 2>&1 &
    client=$!
  fi
  e2e_fennox_cut "$signal_at" KILL "$(moment_lines "$moment")" : "${args[@]}"
  if [[ -n $client ]]; then
    kill "$client" 2>/dev/null || true
    wait "$client" 2>/dev/null || true
  fi
  HIT=no
  MISSED=
  if [[ $SIGNALLED == no ]]; then
    MISSED="the command ended before the moment came (exit $STATUS;$(log_sizes))"
  elif [[ $moment != spawned && $SIGNAL_NOTE != *"still stopped"* ]]; then
    MISSED="the kill came once nginx was let go"
  else
    HIT=yes
  fi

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
}

n=0
for row in "${table[@]}"; do
  n=$((n + 1))
  [[ -z ${E2E_GROUP_KILL_ROWS:-} || " $E2E_GROUP_KILL_ROWS " == *" $n "* ]] || continue
  read -r command moment rounds <<<"$row"
  for round in $(seq "$rounds"); do
    kill_round "$command" "$moment"
    [[ $HIT == yes ]] && break
    e2e_say "row $n, $command killed with its group ($moment), round $round: $MISSED"
  done
  [[ $HIT == yes ]] || e2e_fail "row $n: no round of $rounds killed $command with its group at its moment ($moment)"
  e2e_say "row $n, $command killed with its group ($moment): round $round hit the moment"
done

e2e_fennox_ok delete blog
e2e_say "group_kill: all checks passed"
