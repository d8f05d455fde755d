#!/usr/bin/env bash
# `start`, `stop` and `delete` cut short, from one table: the command is ended by a signal at a
# moment (right after it recorded itself in the site folder, once one of the site's services
# stopped or started, while the folder is being removed, or at a random instant); then `list` must
# not say "running" over a site that is down, nor "stopped" over one that serves (a stop or delete
# killed before it ended anything), a start killed before it stored its outcome leaves nothing
# running, and a next command (start, stop, delete, or the same command again) runs on it. After
# each round: the next command did what it says (a delete cut
# short is finished by whatever names the site next, and any other command then learns the site is
# gone), `list` says "running" exactly when the site's services run, and nothing of the site runs
# out of reach: no process of it listens on its ports or works in its folder unless it is listed
# as running, and no journal is left.
#
# Then, outside the table: a start cut right after its journal is not taken for at work while an
# unrelated create holds the instance lock; `list` reads a site whose folder was moved away from
# what answers on its ports and warns that the folder is missing; a delete of it ends its services
# (found on the site's ports) before the record goes, and prune then removes the folder put back; `stop`
# ends a mail catcher whose pid file is gone, and a port of a stopped site that another program
# holds is a warning of the stop, not its failure.
#
#   scenarios/lifecycle.sh root|user BUILD_DIR
#
# E2E_LIFECYCLE_ROWS="2 5" runs only those rows of the table.
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 2 ]]; then set -- "$1" "$(realpath "$2")" "${@:3}"; fi
e2e_enter_namespaces "$@"

who=${1:?usage: lifecycle.sh root|user BUILD_DIR}
build=${2:?usage: lifecycle.sh root|user BUILD_DIR}

e2e_begin "$who" "$build"
signal_at=$build/tests/e2e/e2e_signal_at
mail_catcher=$build/src/services/fake-mailpit/mailpit
[[ -x $signal_at ]] || e2e_fail "no $signal_at: build the e2e_signal_at target"
[[ -x $mail_catcher ]] || e2e_fail "no $mail_catcher: build the fake_mailpit target"

data=$XDG_DATA_HOME/fennox
sites=$data/sites

# command moment signal next. Moments: "journal" right after the command recorded itself in the
# site folder; "web", "php" once the web server's or PHP's pid file went (a stop) or came (a
# start); "database" once the database server's did; "removing" once the folder lost app/index.php;
# "random" at an instant within the command's usual time. The first rows are the faults a cut used
# to leave: `list` said running over a stopped site (stop, delete) or "starting" for good beside a
# database server nobody accounted for (start), and a half-removed site started as if whole.
table=(
  "stop     web      KILL start"
  "stop     php      KILL list"
  "start    database KILL list"
  "start    php      KILL stop"
  "delete   database KILL start"
  "delete   removing KILL start"
  "stop     journal  KILL stop"
  "stop     random   KILL delete"
  "start    journal  KILL start"
  "start    random   KILL delete"
  "start    php      TERM stop"
  "delete   journal  KILL delete"
  "delete   random   KILL list"
  "delete   web      TERM start"
)
# How long each command takes, in ms: a random moment falls inside it. Learnt from every run that
# was not cut short.
declare -A span=([start]=3000 [stop]=2000 [delete]=2000)

now_ms() { echo $(($(date +%s%N) / 1000000)); }
port_open() { (: <"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The files whose state is MOMENT of COMMAND in site folder DIR, one per line as "FILE|TEXT" (""
# for being there, --gone for its removal); none for the random instant.
moment_files() {
  local dir=$3
  case $1:$2 in
    *:journal) echo "$dir/lifecycle.json|\"$1\"" ;;
    stop:web | delete:web) echo "$dir/run/nginx.pid|--gone" ;;
    stop:php) echo "$dir/run/php.pid|--gone" ;;
    delete:database) echo "$dir/run/mariadb.pid|--gone" ;;
    delete:removing) echo "$dir/app/index.php|--gone" ;;
    start:database) echo "$dir/run/mariadb.pid|" ;;
    start:php) echo "$dir/run/php.pid|" ;;
    *:random) return 1 ;;
    *) e2e_fail "no moment $2 of $1" ;;
  esac
}

# Runs fennox ARGS cut by SIGNAL at MOMENT of COMMAND on site folder DIR (e2e_fennox_cut). Sets
# SIGNALLED (yes or no), STATUS and OUTPUT.
run_until() {
  local what=$1 moment=$2 signal=$3 dir=$4 started files deadline
  shift 4
  started=$(now_ms)
  deadline=$((started + (RANDOM * 32768 + RANDOM) % (span[$what] + 1)))
  files=$(moment_files "$what" "$moment" "$dir") || files=
  e2e_fennox_cut "$signal_at" "$signal" "$files" past_deadline "$@"
  if [[ $SIGNALLED == no && $STATUS == 0 ]]; then span[$what]=$(($(now_ms) - started)); fi
}

# Whether the random instant of the round has come.
past_deadline() { (($(now_ms) >= deadline)); }

# The status `list` gives site NAME, empty when it lists no such site.
listed_status() {
  e2e_fennox_ok list
  awk -v name="$1" '$1 == name { print $3 }' <<<"$E2E_OUT"
}

# Whether the database server, PHP and the web server of site NAME run.
services_run() { e2e_site_servers_in "$(e2e_processes_in "$sites/$1")"; }

# The site's five ports (web, PHP, database, the mail catcher's two) that something listens on.
open_ports() {
  local http=$1 offset
  for offset in 0 1000 2000 3000 4000; do
    if port_open $((http + offset)); then echo -n "$((http + offset)) "; fi
  done
}

# What `list` says of site NAME (HTTP port HTTP) agrees with what runs, and nothing of the site runs
# out of reach: a site listed as anything but running has no process in its folder and nothing on
# its ports, unless (with SETTLED "no", before a command named the site) its folder records the
# change that was cut short, which the next command that names the site puts right; a site that is
# gone has neither folder, certificate folder nor anything on its ports.
expect_truthful() {
  local name=$1 http=$2 settled=$3 context=$4 status open
  status=$(listed_status "$name")
  open=$(open_ports "$http")
  if [[ -z $status ]]; then
    [[ ! -e $sites/$name && ! -e $data/ca/sites/$name.local ]] || e2e_fail "$context: $name is gone from the list but not from $data"
    [[ -z $open ]] || e2e_fail "$context: $name is gone, yet ports $open answer: $(ss -Hltnp 2>/dev/null)"
    return 0
  fi
  if [[ $status == running ]]; then
    services_run "$name" || e2e_fail "$context: list says $name is running over $(e2e_processes_in "$sites/$name")"
    return 0
  fi
  [[ $settled == no && -e $sites/$name/lifecycle.json ]] && return 0
  [[ -z $(e2e_processes_in "$sites/$name") ]] ||
    e2e_fail "$context: list says $name is $status, yet these run: $(e2e_processes_in "$sites/$name")"
  [[ -z $open ]] || e2e_fail "$context: list says $name is $status, yet ports $open answer: $(ss -Hltnp 2>/dev/null)"
}

# Nothing of site NAME (HTTP port HTTP) runs in its folder or listens on its ports, once what a
# killed command took along has had a moment to go.
expect_nothing_runs() {
  local name=$1 http=$2 context=$3 tries=0
  while [[ -n $(e2e_processes_in "$sites/$name") || -n $(open_ports "$http") ]]; do
    ((++tries < 100)) ||
      e2e_fail "$context: of $name these still run: $(e2e_processes_in "$sites/$name"); ports: $(open_ports "$http")"
    sleep 0.1
  done
}

# Site blog as a round needs it: running (WANT start) or stopped (WANT stop), made anew when a round
# before deleted it. A command that names a site whose delete was cut short finishes the delete;
# a site left without its folder by a delete cut short at its very end takes only `delete`.
prepare() {
  local want=$1
  if [[ -n $(e2e_site_column blog id 2>/dev/null) ]]; then
    e2e_fennox "$want" blog
    if ((E2E_STATUS != 0)); then
      if grep -q "the folder of site blog is missing" <<<"$E2E_ERR"; then
        e2e_fennox_ok delete blog
      else
        e2e_expect_text "$want before the round" "$E2E_ERR" "blog no longer exists: an interrupted delete of it was finished"
      fi
    fi
  fi
  if [[ -z $(e2e_site_column blog id) ]]; then
    e2e_fennox_ok create blog --title "Lifecycle Blog"
    [[ $want == start ]] || e2e_fennox_ok stop blog
  fi
  expect_truthful blog "$(e2e_site_column blog http_port)" yes "$want before the round"
}

# One round: COMMAND on blog cut by SIGNAL at MOMENT, then `list`, then NEXT.
round() {
  local what=$1 moment=$2 signal=$3 next=$4 context http status
  context="round $5 ($what at $moment by $signal, then $next)"
  # A site to work on: running for a stop or a delete, stopped for a start.
  if [[ $what == start ]]; then prepare stop; else prepare start; fi
  http=$(e2e_site_column blog http_port)

  run_until "$what" "$moment" "$signal" "$sites/blog" "$what" blog
  if [[ $signal != KILL && $SIGNALLED == yes ]]; then
    # A start, stop or delete has no safe point to stop at: it finishes, then says it was interrupted.
    local want=143
    [[ $signal == INT ]] && want=130
    [[ $STATUS == 0 || $STATUS == "$want" ]] || e2e_fail "$context: exited $STATUS, not $want: $OUTPUT"
  fi

  # Right after the cut, before anything else names the site.
  status=$(listed_status blog)
  if [[ $SIGNALLED == yes && $signal == KILL && $moment != random ]]; then
    if [[ $what == start ]]; then
      # Its servers were the start's alone until it stored "running": they ended with it.
      [[ $status == stopped ]] || e2e_fail "$context: list says blog is '$status' right after the cut"
      expect_nothing_runs blog "$http" "$context, right after the cut"
    else
      # Killed, a stop or delete takes nothing more down: while the site serves, list says so.
      e2e_expect_listed_as_it_runs blog blog.local "$context, right after the cut"
      e2e_say "$context: list says ${E2E_LISTED:-gone} right after the cut"
      status=$E2E_LISTED
    fi
  fi
  expect_truthful blog "$http" no "$context, right after the cut"

  case $next in
    list) ;;
    start)
      e2e_fennox start blog
      if [[ $what == delete && -n $status ]]; then
        # The delete was cut short: the user asked for the site to go, and it goes.
        ((E2E_STATUS == 1)) || e2e_fail "$context: start of a site whose delete was cut short exited $E2E_STATUS: $E2E_OUT $E2E_ERR"
        if [[ ! -e $sites/blog ]] && grep -q "the folder of site blog is missing" <<<"$E2E_ERR"; then
          # Cut at its very end (a late signal): the folder, its journal with it, was gone and the
          # record not yet. Only a delete is let near such a site, and it finishes.
          e2e_fennox_ok delete blog
        else
          e2e_expect_text "$context" "$E2E_ERR" "^Error: not found: blog no longer exists: an interrupted delete of it was finished\$"
        fi
      elif [[ -z $status ]]; then
        e2e_expect_text "$context" "$E2E_ERR" "no site named 'blog'"
      else
        ((E2E_STATUS == 0)) || e2e_fail "$context: start exited $E2E_STATUS: $E2E_OUT $E2E_ERR"
        e2e_expect_http 200 "http://127.0.0.1:$http/" blog.local '<title>[^<]*Lifecycle Blog'
      fi
      ;;
    stop | delete)
      e2e_fennox "$next" blog
      if [[ -z $status || ($what == delete && $next == stop) ]]; then
        ((E2E_STATUS == 1)) || e2e_fail "$context: $next of a deleted site exited $E2E_STATUS: $E2E_OUT $E2E_ERR"
      else
        ((E2E_STATUS == 0)) || e2e_fail "$context: $next exited $E2E_STATUS: $E2E_OUT $E2E_ERR"
      fi
      ;;
    *) e2e_fail "no next command $next" ;;
  esac
  if [[ $next == list ]]; then
    expect_truthful blog "$http" no "$context, after list"
  else
    expect_truthful blog "$http" yes "$context, after $next"
    [[ ! -e $sites/blog/lifecycle.json ]] || e2e_fail "$context: the journal $(cat "$sites/blog/lifecycle.json") stays"
  fi
  e2e_say "$context: signalled=$SIGNALLED status=$STATUS list=${status:-gone} -> $(listed_status blog)"
}

n=0
ran=0
t0=$(now_ms)
for row in "${table[@]}"; do
  n=$((n + 1))
  [[ -z ${E2E_LIFECYCLE_ROWS:-} || " $E2E_LIFECYCLE_ROWS " == *" $n "* ]] || continue
  read -r what moment signal next <<<"$row"
  round "$what" "$moment" "$signal" "$next" "$n"
  ran=$((ran + 1))
done

# ---- a start of blog cut right after it recorded itself, then `create moved`, an unrelated command
# that holds the instance lock: meanwhile `list` must not take that create for the start that
# nobody makes any more. The next start of blog undoes the cut one and starts it.
prepare stop
run_until start journal KILL "$sites/blog" start blog
[[ $SIGNALLED == yes ]] || e2e_fail "the start of blog was not cut right after its journal: $OUTPUT"
"${E2E_AS[@]}" fennox create moved </dev/null >"$E2E_TMP/create-moved.out" 2>&1 &
creating=$!
until [[ $(cat "$data/run/fennox.lock" 2>/dev/null) == "$creating" ]]; do
  kill -0 "$creating" 2>/dev/null || e2e_fail "create moved never held the lock: $(cat "$E2E_TMP/create-moved.out")"
  sleep 0.02
done
e2e_fennox_ok list
listed=$E2E_OUT
[[ $(cat "$data/run/fennox.lock" 2>/dev/null) == "$creating" ]] || e2e_fail "create moved let the lock go before list had read"
status=$(awk '$1 == "blog" { print $3 }' <<<"$listed")
[[ $status == stopped ]] || e2e_fail "while create moved holds the lock, list says '$status' for blog, whose start was cut"
wait "$creating" || e2e_fail "create moved failed: $(cat "$E2E_TMP/create-moved.out")"
e2e_fennox_ok start blog
e2e_expect_text "start after a cut start" "$E2E_ERR" "^warning: an interrupted start of blog was undone; it is stopped\$"

# ---- a site whose folder was moved away: `list` reads it from what answers on its ports and says
# that its folder is missing; only delete is let near it, and it ends the services, which run on
# from the folder's new place, before the record goes (blog beside it keeps the store from being
# empty, where prune would take every folder for a lost site)
http=$(e2e_site_column moved http_port)
mv "$sites/moved" "$HOME/moved-away"
e2e_fennox_ok list
status=$(awk '$1 == "moved" { print $3 }' <<<"$E2E_OUT")
[[ $status == running ]] || e2e_fail "list says '$status' for the moved site, whose servers answer: $E2E_ERR"
e2e_expect_text "list of the moved site" "$E2E_ERR" \
  "^warning: the folder of site moved is missing: $sites/moved; still answering on its ports: nginx, php, mariadb — put it back, or remove the site with \`fennox delete moved\`\$"
e2e_fennox_fails 1 stop moved
e2e_expect_text "stop of a moved site" "$E2E_ERR" 'fennox delete moved'
[[ -n $(e2e_processes_in "$HOME/moved-away") ]] || e2e_fail "the moved site's services did not run on"
e2e_fennox_ok delete moved
[[ $E2E_OUT == "deleted moved" ]] || e2e_fail "delete of a moved site: $E2E_OUT"
e2e_expect_no_processes "$HOME/moved-away"
[[ -z $(open_ports "$http") ]] || e2e_fail "ports $(open_ports "$http") of the deleted site still answer"
# Put back, the folder belongs to no site and nothing runs from it: prune takes it, and the name is free.
mv "$HOME/moved-away" "$sites/moved"
e2e_fennox_ok prune
e2e_expect_text "prune of the folder put back" "$E2E_OUT" "^orphaned .*  $sites/moved\$"
e2e_expect_no_text "prune of the folder put back" "$E2E_OUT" "in use"
e2e_fennox_ok prune --yes
[[ ! -e $sites/moved ]] || e2e_fail "prune --yes kept $sites/moved"
e2e_fennox_ok create moved
e2e_fennox_ok delete moved

# ---- stop and the ports after it: a mail catcher whose pid file is gone is ended all the same,
# and the next start finds its ports free
mkdir -p "$data/runtimes/mailpit/1.28.0"
cp "$mail_catcher" "$data/runtimes/mailpit/1.28.0/mailpit"
e2e__own "$data/runtimes/mailpit"
prepare stop
e2e_fennox_ok start blog
http=$(e2e_site_column blog http_port)
port_open $((http + 4000)) || e2e_fail "the mail catcher stand-in does not listen on $((http + 4000))"
rm "$sites/blog/run/mailpit.pid"
e2e_fennox_ok stop blog
[[ -z $(open_ports "$http") ]] || e2e_fail "ports $(open_ports "$http") answer after the stop"
e2e_expect_no_processes "$sites/blog"
e2e_fennox_ok start blog
[[ $(listed_status blog) == running ]] || e2e_fail "blog did not start again after its mail catcher was ended"
# Another program on a port of the stopped site: the stop goes through, and says so.
e2e_fennox_ok stop blog
db_port=$((http + 2000))
# As the same user, so fennox may see which program it is.
"${E2E_AS[@]}" setsid "$E2E_PHP" -n -S "127.0.0.1:$db_port" -t "$E2E_TMP" </dev/null >>"$E2E_TMP/logs/other.log" 2>&1 &
other=$!
for _ in $(seq 100); do port_open "$db_port" && break; sleep 0.05; done
e2e_fennox_ok stop blog
e2e_expect_text "stop beside another program" "$E2E_ERR" \
  "^warning: another program listens on ports of blog: 127\\.0\\.0\\.1:$db_port \\(database; [^)]*pid $other[^)]*\\); blog cannot start until they are free\$"
kill -- "-$other"
wait "$other" 2>/dev/null || true
e2e_fennox_ok delete blog

echo "lifecycle ($who): $ran rounds in $((($(now_ms) - t0) / 1000)) s, every site's record told the truth and nothing ran out of reach"
