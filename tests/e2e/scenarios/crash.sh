#!/usr/bin/env bash
# Crash safety of every command that changes a site, driven by one table: a command (wp, db,
# domain, https, php, server, import, export, stop) is ended at a moment (right after one of its
# journal writes, once it stopped the site's front, after its record changed, or at a random
# instant), on the site as it runs or stopped first, by a signal (KILL as a crash, to the command's
# whole process group or to the command alone, INT as a Ctrl-C at the terminal, TERM), a write goes into the site
# through a plain request while it still serves and one straight into whatever database server
# answers on the site's port, and then a next command (start, php, server, export then import,
# domain, https, wp, db, or a PHP switch that fails) runs on it (the same command again: the user
# retries it). After each round: the next command succeeded (or, for the failing switch, failed
# and changed nothing), the site's content is served at the address its record names and WordPress
# has that address, every write that was confirmed survived, no journal, set-aside folder or
# temporary archive is left, `list` agrees with the database server that runs, and an export
# taken then imports and serves. An INT or TERM ends the command with 130 or 143 and the site
# already put right. Right after a cut, a site stopped first is listed stopped with nothing of it
# running, and a stop killed before it ended anything is listed running and serves.
#
#   scenarios/crash.sh root|user BUILD_DIR [ROUNDS]
#
# Without ROUNDS each row of the table runs once (the suite's short form; E2E_CRASH_ROWS="2 5" runs
# only those rows, E2E_CRASH_SHARE=2/3 every third row from the second, so the suite can run the
# table in parallel parts). With ROUNDS, that many rounds draw command, moment, signal and next command at
# random (the long run by hand).
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=../site_content.sh
source "$(dirname "$0")/../site_content.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 2 ]]; then set -- "$1" "$(realpath "$2")" "${@:3}"; fi
e2e_enter_namespaces "$@"

who=${1:?usage: crash.sh root|user BUILD_DIR [ROUNDS]}
build=${2:?usage: crash.sh root|user BUILD_DIR [ROUNDS]}
rounds=${3:-}

e2e_begin "$who" "$build"
signal_at=$build/tests/e2e/e2e_signal_at
[[ -x $signal_at ]] || e2e_fail "no $signal_at: build the e2e_signal_at target"
[[ -n ${E2E_WORDPRESS_NEW_VERSION:-} ]] ||
  e2e_skip "the mirror holds no WordPress of Debian 13 (scripts/fetch-fixtures fetches it)"

data=$XDG_DATA_HOME/fennox
sites=$data/sites
archive=$HOME/blog.zip
old_php=7.4.33

# The short form: each row once. Every command, every moment, every next command and every signal
# appears; the rows of the five faults a crash used to cause come first. Moments: right after the
# journal is written, after the database's data folder was set aside ("aside"), after the new
# server holds the data ("restored"), after WordPress's database may have been migrated
# ("migrating"), after the dump before a domain's addresses are rewritten ("dumped"), after the
# record took the change ("stored", "record"), once the site's services stopped, once a database
# switch stopped the site's front for its dump ("dumping"), while the imported site's database
# server starts ("starting"), while a change of the stopped site starts the database it needs
# ("dbstart": the site is stopped first), once a database switch of the stopped site stops it again
# at its end ("stopping"), or at a random instant. "stopped:MOMENT" is MOMENT of the
# command run on the site stopped first. A signal "KILL-ONE" kills the command alone, not its
# process group.
table=(
  # command moment    signal next
  "wp       migrating KILL   start"   # the undo used to restore the dump over the writes
  "wp       migrating KILL   domain"  # the move used to run on top of the half-done switch
  "db       aside     KILL   php"     # php used to start the site on a fresh, empty database
  "db       aside     KILL   export"  # the manifest used to name the engine the switch went to
  "https    stored    KILL   https"   # `https on` again used to change nothing, WordPress kept http
  "import   record    KILL   domain"  # the import used to stay at the archive's address
  "wp       migrating INT    db"
  "domain   dumped    INT    server"
  "php      stopped   TERM   wp"
  "wp       journal   KILL   https"
  "db       restored  KILL   server"
  "domain   journal   KILL   wp"
  "server   stopped   KILL   db"
  "db       journal   INT    start"
  "https    journal   INT    start"
  "import   journal   TERM   php"
  "server   random    KILL   export"
  "import   starting  KILL   export"  # the next start found the killed server's port still held
  # Killed before a journal existed, then anything but start: the site used to stay down (list
  # said running), the switch's fill server to take writes the undo threw away, and an export's
  # temporary archive to stay beside its destination.
  "db       dumping   KILL   php-fail"
  "db       dumping   KILL   export"
  "export   stopped   KILL   export"
  "export   stopped   KILL   wp"
  "export   random    KILL   php-fail"
  # Killed while it started the database of the stopped site, before its journal: the server used
  # to run on beside a site that list called stopped, and nothing ended it.
  "domain   dbstart   KILL   https"
  # The same once the data was back in the new server of a stopped site's database switch, the
  # command killed alone or, while the switch stops the site again at its end, with its group: the
  # server used to run on until the next command. The web server switch of a stopped site tries the
  # new server with the whole site started, and a stopped site's WordPress switch used to start the
  # whole site and record it running.
  "db       stopped:restored  KILL-ONE start"
  "db       stopped:stopping  KILL     https"
  "server   dbstart           KILL-ONE start"
  "wp       stopped:migrating KILL-ONE db"
  "wp       stopped:journal   KILL     domain"
  # A stop killed the moment it recorded itself: list used to say stopped while the site served.
  "stop     journal           KILL     start"
)
commands=(wp db domain https php server import export stop)
declare -A moments=([wp]="journal migrating stopped:migrating random" [db]="dumping journal aside restored stopped:restored stopped:stopping random"
                    [domain]="journal dumped dbstart random" [https]="journal stored dbstart random" [php]="stopped random"
                    [server]="stopped dbstart random" [import]="record journal starting random" [export]="stopped random"
                    [stop]="journal random")
nexts=(start php server export domain https wp db php-fail)
signals=(KILL KILL KILL-ONE INT TERM)
# How long each command takes, in ms: a random moment falls inside it. Learnt from every run that
# was not cut short.
declare -A span=([wp]=6000 [db]=8000 [domain]=5000 [https]=4000 [php]=3000 [server]=3000 [import]=6000 [export]=3000
                 [stop]=2000)

now_ms() { echo $(($(date +%s%N) / 1000000)); }
base_of() { echo "http://127.0.0.1:$(e2e_site_column "$1" http_port)"; }

# The arguments that move site NAME away from what it has now.
change_args() {
  local what=$1 name=$2
  case $what in
    wp)
      e2e_fennox_ok list
      if grep -Eq "^$name .* wp ${E2E_WORDPRESS_VERSION//./\\.}\$" <<<"$E2E_OUT"; then
        echo "wp $name $E2E_WORDPRESS_NEW_VERSION"
      else
        echo "wp $name $E2E_WORDPRESS_VERSION"
      fi
      ;;
    db)
      if [[ $(e2e_site_column "$name" db_version) == "$E2E_MARIADB_VERSION" ]]; then
        echo "db $name mariadb $E2E_MARIADB_OLD_VERSION"
      else
        echo "db $name mariadb $E2E_MARIADB_VERSION"
      fi
      ;;
    domain)
      if [[ $(e2e_site_column "$name" domain) == "$name.local" ]]; then echo "domain $name $name.test"; else echo "domain $name $name.local"; fi
      ;;
    https)
      if [[ $(e2e_site_column "$name" https) == 1 ]]; then echo "https $name off"; else echo "https $name on"; fi
      ;;
    php)
      if [[ $(e2e_site_column "$name" php_version) == "$old_php" ]]; then echo "php $name $E2E_PHP_VERSION"; else echo "php $name 7.4"; fi
      ;;
    server)
      if [[ $(e2e_site_column "$name" web_server) == apache ]]; then echo "server $name nginx"; else echo "server $name apache"; fi
      ;;
    start | stop) echo "$what $name" ;;
    export) echo "export $name $HOME/killed.zip" ;;
    *) e2e_fail "change_args: no change '$what'" ;;
  esac
}

# The files whose writing is MOMENT of COMMAND in site folder DIR, and what each then holds (""
# for anything, --gone for its removal), one per line as "FILE|TEXT"; the moment is there when all
# hold at once. Other moments are polled (reached).
moment_files() {
  local dir=$3
  case $1:${2#stopped:} in
    wp:journal) echo "$dir/wordpress-switch.json|" ;;
    wp:migrating) echo "$dir/wordpress-switch.json|\"database_touched\": true" ;;
    db:journal) echo "$dir/db-switch.json|" ;;
    # The new server runs (its pid file is back), the old data set aside: the record names the new one.
    db:aside) printf '%s\n' "$dir/db-switch.json|set-aside" "$dir/run/mariadb.pid|" ;;
    db:restored) echo "$dir/db-switch.json|\"stage\": \"restored\"" ;;
    domain:journal) echo "$dir/domain-move.json|" ;;
    domain:dumped) echo "$dir/domain-move.json|before-domain-change" ;;
    https:journal) echo "$dir/https-change.json|" ;;
    php:stopped | server:stopped | export:stopped | db:dumping) echo "$dir/run/php.pid|--gone" ;;
    import:journal) echo "$dir/import.json|" ;;
    import:starting | domain:dbstart | https:dbstart | server:dbstart) echo "$dir/run/mariadb.pid|" ;;
    stop:journal | db:stopping) echo "$dir/lifecycle.json|\"stop\"" ;;
    *) return 1 ;;
  esac
}

# Whether MOMENT is one of a command run on the site stopped first.
of_stopped_site() { [[ $1 == dbstart || $1 == stopped:* ]]; }

# Whether COMMAND has reached a polled MOMENT on site NAME: the HTTPS flag stored (the record's
# differs from HTTPS_BEFORE), the import's record stored, or the random instant.
reached() {
  case $1:${2#stopped:} in
    https:stored) [[ $(e2e_site_column "$3" https) != "$https_before" ]] ;;
    import:record) [[ -n $(e2e_site_column copy id 2>/dev/null) ]] ;;
    *:random) (($(now_ms) >= deadline)) ;;
    *) e2e_fail "no moment $2 of $1" ;;
  esac
}

# Runs fennox ARGS cut by SIGNAL once COMMAND reaches MOMENT in DIR (e2e_fennox_cut). Sets
# SIGNALLED (yes or no), STATUS and the command's output in OUTPUT.
run_until() {
  local what=$1 moment=$2 signal=$3 dir=$4 started files
  shift 4
  started=$(now_ms)
  deadline=$((started + (RANDOM * 32768 + RANDOM) % (span[$what] + span[$what] / 4 + 1)))
  files=$(moment_files "$what" "$moment" "$dir") || files=
  e2e_fennox_cut "$signal_at" "$signal" "$files" "reached $what $moment $name" "$@"
  if [[ $SIGNALLED == no && $STATUS == 0 ]]; then span[$what]=$(($(now_ms) - started)); fi
}

# What a change or its putting right must not leave in the site folder.
expect_nothing_unfinished() {
  local dir=$sites/$1 left=
  for f in db-switch.json domain-move.json wordpress-switch.json wordpress-switch https-change.json import.json export.json \
    lifecycle.json; do
    [[ -e $dir/$f ]] && left+=" $f"
  done
  compgen -G "$dir/db.*.bak" >/dev/null && left+=" $(cd "$dir" && echo db.*.bak)"
  # A dump that a switch cut short by a kill is nobody's backup.
  compgen -G "$dir/db-export/.*.partial-*" >/dev/null && left+=" $(cd "$dir/db-export" && echo .*.partial-*)"
  compgen -G "$HOME/.*.zip.*" >/dev/null && left+=" $(cd "$HOME" && echo .*.zip.*)"
  [[ -z $left ]] || e2e_fail "$2: left in $dir:$left"
}

# Writes KEY straight into the site's database through whatever server answers on its port, as the
# site's own account; fails when no server takes it.
db_write() {
  local port
  port=$(($(e2e_site_column "$1" http_port) + 2000))
  "${E2E_AS[@]}" "$data/runtimes/mariadb/$E2E_MARIADB_VERSION/bin/mariadb" --host=127.0.0.1 "--port=$port" \
    --user=wp --password=wp --connect-timeout=3 "$(e2e_site_column "$1" db_name)" \
    -e "INSERT INTO wp_options (option_name, option_value, autoload) VALUES ('e2e_probe_$2', 'kept', 'no')" \
    </dev/null >/dev/null 2>&1
}

# NAME runs as its record says, serves its content at its address, and the writes KEYS (those that
# were made, separated by spaces) are still there.
expect_site_right() {
  local name=$1 keys=$2 context=$3 domain version base scheme=http key
  domain=$(e2e_site_column "$name" domain)
  [[ $(e2e_site_column "$name" https) == 1 ]] && scheme=https
  version=$(e2e_site_column "$name" db_version)
  base=$(base_of "$name")
  e2e_expect_content "$base" "$domain"
  e2e_expect_home "$base" "$domain" "$scheme://$domain"
  for key in $keys; do e2e_expect_written "$base" "$domain" "$key"; done
  e2e_fennox_ok list
  e2e_expect_text "$context: list" "$E2E_OUT" "^$name +${domain//./\\.} +running "
  e2e_processes_in "$sites/$name" | grep -q "/runtimes/mariadb/$version/bin/mariadbd\$" ||
    e2e_fail "$context: the database server of $name is not the listed $version: $(e2e_processes_in "$sites/$name")"
  expect_nothing_unfinished "$name" "$context"
}

# The archive ZIP, imported as "carried", serves the content and the write KEY of its site.
expect_imports() {
  local zip=$1 key=$2 context=$3
  e2e_fennox_ok import "$zip" carried
  rm -f "$zip"
  expect_site_right carried "$key" "$context: the import of its export"
  e2e_fennox_ok delete carried
}

# NAME is listed stopped, and nothing of it runs, its database server above all: what a change
# started only for itself ends with the change, also when the change is killed (it may take a
# moment to go).
expect_stopped_without_database() {
  local name=$1 context=$2 tries=0
  e2e_fennox_ok list
  e2e_expect_text "$context: list" "$E2E_OUT" "^$name .* stopped "
  while [[ -n $(e2e_processes_in "$sites/$name") ]]; do
    ((++tries < 100)) || e2e_fail "$context: these run of the stopped $name: $(e2e_processes_in "$sites/$name")"
    sleep 0.1
  done
}

# One round: COMMAND ended at MOMENT by SIGNAL, then NEXT.
round() {
  local what=$1 moment=$2 signal=$3 next=$4 context name=blog key= args
  context="round $5 ($what at $moment by $signal, then $next)"
  [[ $what == import ]] && name=copy
  if [[ $what == import ]]; then args=(import "$archive" copy); else read -ra args < <(change_args "$what" "$name"); fi
  # The change then starts what it needs of a stopped site for itself.
  if of_stopped_site "$moment"; then e2e_fennox_ok stop "$name"; fi
  https_before=$(e2e_site_column "$name" https)
  run_until "$what" "$moment" "$signal" "$sites/$name" "${args[@]}"
  if of_stopped_site "$moment" && [[ $SIGNALLED == yes ]]; then
    expect_stopped_without_database "$name" "$context, right after it"
  fi
  if [[ $what == stop && $SIGNALLED == yes && $moment != random ]]; then
    # Killed, the stop takes nothing more down: while the site serves, list says so.
    e2e_expect_listed_as_it_runs "$name" "$(e2e_site_column "$name" domain)" "$context, right after it"
    e2e_say "$context: list says $E2E_LISTED right after it"
  fi

  if [[ $SIGNALLED == yes && ${signal%-ONE} != KILL ]]; then
    # Stopped at a safe point: the command put the site right itself and says so.
    local want=143
    [[ $signal == INT ]] && want=130
    [[ $STATUS == 0 || $STATUS == "$want" ]] || e2e_fail "$context: exited $STATUS, not $want: $OUTPUT"
    if [[ $STATUS == "$want" && -z $OUTPUT ]]; then
      # A signal sent the instant the command starts ends it before it takes its signals over (they
      # are caught once it holds the instance lock, before it changes anything): the same as a KILL,
      # which the rest of the round checks.
      e2e_say "$context: ended by SIG$signal before it took its signals over"
    elif [[ $STATUS == "$want" ]]; then
      e2e_expect_text "$context" "$OUTPUT" "Error: interrupted by SIG$signal; "
      ! grep -lsaE 'wp-cli[.]phar|mariadb[-]dump|mysql[d]ump' /proc/[0-9]*/cmdline ||
        e2e_fail "$context: a step of the command still runs after it ended"
      e2e_say "$context: $(grep -E '^(warning|Error): ' <<<"$OUTPUT" | tr '\n' ' ')"
      [[ -z $(e2e_site_column "$name" id) ]] || expect_nothing_unfinished "$name" "$context, right after it"
    fi
  fi
  if [[ $what == import && -z $(e2e_site_column copy id) ]]; then
    # Ended before the record existed: what it unpacked is a leftover, and a new import takes the name.
    [[ ! -e $sites/copy || -e $sites/copy/import.json ]] || e2e_fail "$context: $sites/copy holds no import journal"
    e2e_fennox_ok prune --yes
    [[ ! -e $sites/copy ]] || e2e_fail "$context: prune left $sites/copy"
    e2e_fennox_ok import "$archive" copy
  fi
  # Whatever database server answers on the site's port takes a write; a visitor writes while the
  # site answers. What either confirmed must survive whatever comes next.
  if db_write "$name" "d$5"; then key="d$5"; fi
  if e2e_site_write "$(base_of "$name")" "$(e2e_site_column "$name" domain)" "r$5"; then key+=" r$5"; fi

  # The same command again is the user's retry of what was cut short; any other changes the site anew.
  if [[ $next == "$what" ]]; then
    e2e_fennox_ok "${args[@]}"
  elif [[ $next == php-fail ]]; then
    # A switch that fails (no such PHP on the mirror) changes nothing, and leaves the site running.
    e2e_fennox_fails 1 php "$name" 8.1.99
  elif [[ $next != export ]]; then
    read -ra args < <(change_args "$next" "$name")
    e2e_fennox_ok "${args[@]}"
  fi
  # A stop cut short that no command finished yet (the export below would be the first) is finished
  # by a start, which then starts the site.
  if [[ $what == stop && -e $sites/$name/lifecycle.json ]]; then e2e_fennox_ok start "$name"; fi
  if { of_stopped_site "$moment" || [[ $what == stop ]]; } && [[ $(e2e_site_column "$name" status) != running ]]; then
    # A change of the stopped site leaves it stopped (a stop cut short is finished by the next
    # command); the rest of the round wants it serving.
    expect_stopped_without_database "$name" "$context, after $next"
    e2e_fennox_ok start "$name"
  fi
  # An export taken next (as the next command, or after it) imports and serves.
  e2e_fennox_ok export "$name" "$HOME/round.zip"
  expect_site_right "$name" "$key" "$context"
  expect_imports "$HOME/round.zip" "$key" "$context"
  e2e_say "$context: killed=$SIGNALLED status=$STATUS writes=${key:-none}"
  [[ $name == blog ]] || e2e_fennox_ok delete "$name"
}

e2e_fennox_ok create blog --title "Crash Blog"
e2e_seed_content blog
e2e_add_write_probe blog
e2e_expect_content "$(base_of blog)" blog.local
e2e_fennox_ok export blog "$archive"

t0=$(now_ms)
ran=0
if [[ -z $rounds ]]; then
  n=0
  for row in "${table[@]}"; do
    n=$((n + 1))
    [[ -z ${E2E_CRASH_ROWS:-} || " $E2E_CRASH_ROWS " == *" $n "* ]] || continue
    if [[ -n ${E2E_CRASH_SHARE:-} ]]; then
      (((n - 1) % ${E2E_CRASH_SHARE#*/} == ${E2E_CRASH_SHARE%/*} - 1)) || continue
    fi
    read -r what moment signal next <<<"$row"
    round "$what" "$moment" "$signal" "$next" "$n"
    ran=$((ran + 1))
  done
else
  for n in $(seq "$rounds"); do
    what=${commands[RANDOM % ${#commands[@]}]}
    read -ra choices <<<"${moments[$what]}"
    moment=${choices[RANDOM % ${#choices[@]}]}
    round "$what" "$moment" "${signals[RANDOM % ${#signals[@]}]}" "${nexts[RANDOM % ${#nexts[@]}]}" "$n"
  done
fi
echo "crash ($who${E2E_CRASH_SHARE:+, part $E2E_CRASH_SHARE}): ${rounds:-$ran} rounds in $((($(now_ms) - t0) / 1000)) s, every site put right with its content and writes"
