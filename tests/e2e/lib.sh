# The harness of the end-to-end scenarios, sourced by each of them (bash). A scenario runs as
# root in namespaces of its own, so it can bind 127.0.0.1:80/443 and write a hosts file without
# touching the machine:
#
#   source "$(dirname "$0")/../lib.sh"
#   e2e_enter_namespaces "$@"     # re-runs the script in private network, mount and pid namespaces
#   e2e_identity user             # or root: who runs the commands, with a HOME of its own
#   e2e_start_mirror              # serves the loopback mirror, sets FENNOX_MIRROR
#   e2e_write_config              # config.toml naming the versions the mirror holds
#   e2e_run fennox create blog    # as the chosen identity
#   e2e_expect_http 200 http://127.0.0.1/ blog.local 'My Blog'
#
# Inside, the scenario has: the loopback interface up and no other network; /etc (hosts and trust
# store) and the other trust-store folders as private copies; temporary XDG_DATA_HOME,
# XDG_CONFIG_HOME, XDG_CACHE_HOME, HOME and WP_CLI_CACHE_DIR; $E2E_TMP/bin first on PATH
# (e2e_install puts programs there, e2e_install_fennox installs fennox and its helper). The hosts
# file is the private /etc/hosts, which the helper writes as root and fennox reads. Everything lives in one temporary folder, removed at
# the end, and every process the scenario started is ended.
#
# Without root or namespaces a scenario skips (exit 77); with CI=true that is a failure instead.

E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_REPO=$(cd "$E2E_LIB_DIR/../.." && pwd)
E2E_SKIP_CODE=77
E2E_PHP=${E2E_PHP:-/usr/bin/php8.2}

e2e_say() { echo "e2e: $*" >&2; }

e2e_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A missing prerequisite: a skip on a developer's machine, a failure in CI.
e2e_skip() {
  if [[ ${CI:-} == true ]]; then e2e_fail "$* (CI=true: the end-to-end scenarios must run)"; fi
  echo "SKIP: $*" >&2
  exit "$E2E_SKIP_CODE"
}

# ----------------------------------------------------------------------------------------------
# Namespaces

# Outside: checks the prerequisites, makes the temporary folder and runs the calling script again
# inside new network, mount and pid namespaces (the script is process 1 there, so nothing it starts
# outlives it), then removes the folder. Inside: finishes the set-up and returns.
e2e_enter_namespaces() {
  if [[ -n ${E2E_IN_NAMESPACE:-} ]]; then
    e2e__inside
    return 0
  fi
  [[ $(id -u) -eq 0 ]] || e2e_skip "the end-to-end scenarios need root (private network and mount namespaces)"
  local tool
  for tool in unshare ip setpriv mount curl "$E2E_PHP"; do
    command -v "$tool" >/dev/null || e2e_skip "missing $tool (scripts/setup installs it)"
  done
  unshare --net --mount --pid --fork --mount-proc true 2>/dev/null ||
    e2e_skip "this machine does not allow private network, mount and pid namespaces"
  # The scenario runs from / inside: a relative mirror folder would name another place.
  if [[ -n ${E2E_MIRROR_DIR:-} ]]; then E2E_MIRROR_DIR=$(realpath -m "$E2E_MIRROR_DIR"); export E2E_MIRROR_DIR; fi
  E2E_TMP=$(mktemp -d /tmp/fennox-e2e.XXXXXX)
  chmod 0755 "$E2E_TMP"
  export E2E_TMP E2E_IN_NAMESPACE=1
  local rc=0
  unshare --net --mount --pid --fork --mount-proc --propagation private -- bash "$0" "$@" || rc=$?
  # The namespaces are gone with their last process, and with them the scenario's files; only the
  # empty mount point is left.
  rm -rf "$E2E_TMP"
  exit "$rc"
}

e2e__inside() {
  set -euo pipefail
  cd /
  ip link set lo up
  # The scenario's files live in memory and vanish with its mount namespace: nothing is left to
  # write back or remove, and the database's syncs cost nothing.
  mount -t tmpfs -o mode=0755 fennox-e2e "$E2E_TMP"
  mkdir -p "$E2E_TMP/bin" "$E2E_TMP/logs"
  e2e__private_trust_and_hosts
  export PATH="$E2E_TMP/bin:$PATH"
  trap e2e__cleanup EXIT
}

# Private copies of /etc (hosts file, trust store) and of the other trust-store folders. An overlay
# on /etc catches every write below it; without overlay support, bind-mounted copies of the hosts
# file and the trust-store folders do the same for what fennox and its helper write. A minimal
# system has no hosts file (the helper makes one): then nothing covers the name, and without an
# overlay all of /etc is a private copy.
e2e__private_trust_and_hosts() {
  local hosts= had_hosts=false
  if [[ -e /etc/hosts ]]; then
    hosts=$(cat /etc/hosts)
    had_hosts=true
  fi
  mkdir -p "$E2E_TMP/private/etc-upper" "$E2E_TMP/private/etc-work"
  if ! mount -t overlay overlay \
         -o "lowerdir=/etc,upperdir=$E2E_TMP/private/etc-upper,workdir=$E2E_TMP/private/etc-work" /etc 2>/dev/null; then
    if $had_hosts; then
      e2e__bind_private_copies /etc/hosts /etc/ssl/certs /etc/ca-certificates
    else
      e2e__bind_private_copies /etc
    fi
  fi
  # A hosts file mounted over the machine's own (containers) is hidden by the overlay: same text.
  if $had_hosts; then printf '%s\n' "$hosts" >/etc/hosts; fi
  e2e__bind_private_copies /usr/local/share/ca-certificates /var/lib/ca-certificates
}

# Mounts a private copy over each path that exists.
e2e__bind_private_copies() {
  local path copy
  for path in "$@"; do
    [[ -e $path ]] || continue
    copy=$E2E_TMP/private/copy$path
    mkdir -p "$(dirname "$copy")"
    cp -a "$path" "$copy"
    mount --bind "$copy" "$path"
  done
}

# ----------------------------------------------------------------------------------------------
# Who runs the commands

E2E_AS=()
E2E_USER=root

# root: the scenario's own identity. user: the account nobody (never a new account), through
# setpriv, with every home folder its own. Sets HOME, the XDG folders and WP_CLI_CACHE_DIR for later
# commands. FENNOX_HOSTS_PATH is unset: the hosts file is the namespace's private /etc/hosts.
e2e_identity() {
  local who=$1 home
  case $who in
    root)
      E2E_AS=()
      E2E_USER=root
      ;;
    user)
      id nobody >/dev/null 2>&1 || e2e_skip "the account nobody does not exist"
      E2E_AS=(setpriv "--reuid=$(id -u nobody)" "--regid=$(id -g nobody)" --clear-groups --)
      E2E_USER=nobody
      ;;
    *) e2e_fail "e2e_identity: root or user, not '$who'" ;;
  esac
  home=$E2E_TMP/home-$who
  mkdir -p "$home/.local/share" "$home/.config" "$home/.cache" "$home/.wp-cli/cache"
  export HOME=$home
  export XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache
  export WP_CLI_CACHE_DIR=$home/.wp-cli/cache
  unset FENNOX_HOSTS_PATH
  e2e__own "$home"
}

# Hands a path (recursively) to the identity.
e2e__own() {
  [[ $E2E_USER == root ]] || chown -R "$E2E_USER:$(id -gn "$E2E_USER")" "$@"
}

# Runs a command as the chosen identity, with the scenario's environment.
e2e_run() {
  "${E2E_AS[@]}" "$@"
}

# Runs a command as the account nobody, whatever the identity.
e2e_as_user() {
  setpriv "--reuid=$(id -u nobody)" "--regid=$(id -g nobody)" --clear-groups -- "$@"
}

# Copies programs into $E2E_TMP/bin (first on PATH, readable by every identity), e.g. the built
# fennox and fennox-helper.
e2e_install() {
  local program
  for program in "$@"; do
    [[ -x $program ]] || e2e_fail "e2e_install: $program is not an executable"
    cp "$program" "$E2E_TMP/bin/"
    chmod 0755 "$E2E_TMP/bin/$(basename "$program")"
  done
}

# Installs fennox and fennox-helper from a build folder with `cmake --install` into
# $E2E_TMP/prefix (bin/fennox, libexec/fennox-helper, where fennox looks for its helper) and puts
# its bin folder first on PATH, so scenarios run the installed program as a user would.
e2e_install_fennox() {
  local build=${1:?e2e_install_fennox BUILD_DIR}
  [[ -f $build/CMakeCache.txt ]] || e2e_fail "e2e_install_fennox: $build is not a build folder"
  cmake --install "$build" --prefix "$E2E_TMP/prefix" >>"$E2E_TMP/logs/install.log" 2>&1 ||
    { cat "$E2E_TMP/logs/install.log" >&2; e2e_fail "cmake --install into $E2E_TMP/prefix failed"; }
  [[ -x $E2E_TMP/prefix/bin/fennox && -x $E2E_TMP/prefix/libexec/fennox-helper ]] ||
    e2e_fail "the install put no bin/fennox and libexec/fennox-helper into $E2E_TMP/prefix"
  export PATH="$E2E_TMP/prefix/bin:$PATH"
}

# e2e_fennox ARGS...: runs the installed fennox as the identity; its standard output and error land
# in E2E_OUT and E2E_ERR (also in $E2E_TMP/logs/fennox.log), its exit status in E2E_STATUS. Never
# fails by itself: see e2e_fennox_ok and e2e_fennox_fails.
e2e_fennox() {
  local out err
  out=$(mktemp "$E2E_TMP/out.XXXXXX")
  err=$(mktemp "$E2E_TMP/err.XXXXXX")
  E2E_STATUS=0
  "${E2E_AS[@]}" fennox "$@" >"$out" 2>"$err" </dev/null || E2E_STATUS=$?
  E2E_OUT=$(cat "$out")
  E2E_ERR=$(cat "$err")
  rm -f "$out" "$err"
  { echo "\$ fennox $* (as $E2E_USER) -> $E2E_STATUS"; echo "$E2E_OUT"; echo "$E2E_ERR"; } >>"$E2E_TMP/logs/fennox.log"
}

# e2e_fennox_ok ARGS...: e2e_fennox, which must exit 0.
e2e_fennox_ok() {
  e2e_fennox "$@"
  ((E2E_STATUS == 0)) || e2e_fail "fennox $* exited $E2E_STATUS: $E2E_OUT $E2E_ERR"
}

# e2e_fennox_fails STATUS ARGS...: e2e_fennox, which must exit with STATUS.
e2e_fennox_fails() {
  local want=$1
  shift
  e2e_fennox "$@"
  ((E2E_STATUS == want)) || e2e_fail "fennox $* exited $E2E_STATUS, not $want: $E2E_OUT $E2E_ERR"
}

# e2e_fennox_cut SIGNAL_AT SIGNAL LINES REACHED ARGS...: runs the installed fennox ARGS as the
# identity in a process group of its own, as a terminal runs a foreground command, and sends SIGNAL
# to the whole group (INT twice, as an impatient user would), or with SIGNAL "KILL-ONE" (any
# signal name followed by "-ONE") to the command alone: through the program SIGNAL_AT
# (e2e_signal_at) the moment the files of LINES ("FILE|TEXT" each, one per line, as it takes them)
# hold, or, with LINES empty, once the command line REACHED (run every 5 ms) succeeds. Sets
# SIGNALLED (yes or no), STATUS and the command's output in OUTPUT, also in the log, and in
# SIGNAL_NOTE what SIGNAL_AT said on stderr (whether the processes of a "--stopped" line still
# stood stopped right after the signal).
e2e_fennox_cut() {
  local signal_at=$1 signal=$2 lines=$3 reached=$4 pid watcher= conditions=() line target
  shift 4
  "${E2E_AS[@]}" setsid fennox "$@" </dev/null >"$E2E_TMP/round.out" 2>&1 &
  pid=$!
  SIGNALLED=no
  SIGNAL_NOTE=
  : >"$E2E_TMP/round.signal"
  if [[ -n $lines ]]; then
    while read -r line; do conditions+=("${line%%|*}" "${line#*|}"); done <<<"$lines"
    "$signal_at" "$signal" "$pid" "${conditions[@]}" 2>"$E2E_TMP/round.signal" &
    watcher=$!
  else
    while kill -0 "$pid" 2>/dev/null; do
      # shellcheck disable=SC2086 # a command line of plain words
      if $reached; then
        target=-$pid
        [[ $signal == *-ONE ]] && target=$pid
        kill "-${signal%-ONE}" -- "$target" 2>/dev/null && SIGNALLED=yes
        if [[ ${signal%-ONE} == INT ]]; then sleep 0.05; kill -INT -- "$target" 2>/dev/null || true; fi
        break
      fi
      sleep 0.005
    done
  fi
  STATUS=0
  wait "$pid" || STATUS=$?
  if [[ -n $watcher ]] && wait "$watcher"; then SIGNALLED=yes; fi
  OUTPUT=$(cat "$E2E_TMP/round.out")
  SIGNAL_NOTE=$(cat "$E2E_TMP/round.signal")
  { echo "\$ fennox $* ($signal: $SIGNALLED${SIGNAL_NOTE:+; $SIGNAL_NOTE}) -> $STATUS"; echo "$OUTPUT"; } >>"$E2E_TMP/logs/fennox.log"
}

# e2e_expect_text NAME TEXT REGEX: TEXT (a command's output) matches REGEX.
e2e_expect_text() {
  grep -Eq -- "$3" <<<"$2" || e2e_fail "$1 does not match '$3': $2"
}

# e2e_expect_no_text NAME TEXT FIXED: TEXT does not contain the fixed string.
e2e_expect_no_text() {
  if grep -Fq -- "$3" <<<"$2"; then e2e_fail "$1 contains '$3': $2"; fi
}

# e2e_fill_log FILE BYTES: appends whole lines of filler (56 bytes each) to FILE, as the identity,
# until it holds BYTES more: a log that grew while nothing watched it.
e2e_fill_log() {
  local file=$1 bytes=$2
  e2e_run sh -c "yes 'filler line of a log that grew while nothing watched it' | head -n $((bytes / 56 + 1)) >>'$file'"
}

# ----------------------------------------------------------------------------------------------
# The mirror

# The built mirror: E2E_MIRROR_DIR, else build/tests/e2e/mirror of the repository; built or
# brought up to date first (quick when nothing changed).
e2e__mirror_dir() {
  local dir=${E2E_MIRROR_DIR:-$E2E_REPO/build/tests/e2e/mirror} rc=0
  "$E2E_LIB_DIR/mirror/build-mirror" "$dir" >&2 || rc=$?
  case $rc in
    0) ;;
    3) e2e_skip "the mirror lacks a piece (run scripts/setup, which also fetches the fixtures)" ;;
    *) e2e_fail "building the mirror failed" ;;
  esac
  echo "$dir"
}

# Serves the mirror on 127.0.0.1 (PHP's built-in server, inside the scenario's network namespace)
# and points FENNOX_MIRROR at it. The version texts it publishes become E2E_PHP_VERSION,
# E2E_MARIADB_VERSION, E2E_NGINX_VERSION, E2E_WORDPRESS_VERSION, E2E_WPCLI_VERSION and
# E2E_ADMINER_VERSION.
e2e_start_mirror() {
  local dir port
  dir=$(e2e__mirror_dir)
  # shellcheck disable=SC1091
  source "$dir/versions.env"
  export E2E_PHP_VERSION E2E_MARIADB_VERSION E2E_NGINX_VERSION E2E_WORDPRESS_VERSION E2E_WPCLI_VERSION E2E_ADMINER_VERSION
  port=$(e2e_free_port)
  # In a process group of its own: the server's workers end with it.
  PHP_CLI_SERVER_WORKERS=4 setsid "$E2E_PHP" -n -S "127.0.0.1:$port" -t "$dir" "$E2E_LIB_DIR/mirror/serve.php" \
    </dev/null >>"$E2E_TMP/logs/mirror.log" 2>&1 &
  E2E_MIRROR_PID=$!
  local _
  for _ in $(seq 100); do
    if curl -fsS -o /dev/null "http://127.0.0.1:$port/wordpress-api/core/stable-check/1.0/" 2>/dev/null; then
      export FENNOX_MIRROR=http://127.0.0.1:$port
      return 0
    fi
    kill -0 "$E2E_MIRROR_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$E2E_TMP/logs/mirror.log" >&2 || true
  e2e_fail "the mirror did not start on 127.0.0.1:$port"
}

# Moves every endpoint but the two package archives to the mirror one by one (FENNOX_ENDPOINT_*)
# and unsets FENNOX_MIRROR, which would move the archives too: debian-archive and ubuntu-archive are
# then left to the machine's package sources (or to their own settings). The mirror's address stays
# in E2E_MIRROR_URL.
e2e_mirror_without_archives() {
  local name
  E2E_MIRROR_URL=$FENNOX_MIRROR
  for name in static-php php-windows mariadb-archive mysql-archive mysql-downloads nginx-downloads nginx-static \
    wp-cli-builds mailpit-releases adminer-releases wordpress-downloads wordpress-api; do
    export "FENNOX_ENDPOINT_$(tr 'a-z-' 'A-Z_' <<<"$name")=$E2E_MIRROR_URL/$name"
  done
  unset FENNOX_MIRROR
}

# config.toml in the identity's config folder, naming as defaults exactly the versions the mirror
# holds (after e2e_identity and e2e_start_mirror).
e2e_write_config() {
  local dir=$XDG_CONFIG_HOME/fennox
  mkdir -p "$dir"
  chmod 0700 "$dir"
  cat >"$dir/config.toml" <<EOF
router_mode = "site-domains"
default_php = "$E2E_PHP_VERSION"
default_mariadb = "$E2E_MARIADB_VERSION"
default_nginx = "$E2E_NGINX_VERSION"
mailpit_smtp_port = 1025
mailpit_ui_port = 8025
http_port_base = 10000
https_port_base = 20000
EOF
  chmod 0600 "$dir/config.toml"
  e2e__own "$dir"
}

# e2e_begin root|user BUILD_DIR: what every scenario that drives the installed fennox starts with:
# the identity, the loopback mirror, config.toml, and fennox installed from BUILD_DIR.
e2e_begin() {
  e2e_identity "$1"
  e2e_start_mirror
  e2e_write_config
  e2e_install_fennox "$2"
}

# ----------------------------------------------------------------------------------------------
# Ports, HTTP and processes

e2e__port_busy() { (: <"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A free port P below 61535 whose site ports P+1000 ... P+4000 are free too.
e2e_free_port() {
  local p n _
  for _ in $(seq 200); do
    p=$((20000 + RANDOM % 30000))
    for n in 0 1000 2000 3000 4000; do
      e2e__port_busy $((p + n)) && continue 2
    done
    echo "$p"
    return 0
  done
  e2e_fail "no free port"
}

# e2e_listen PORT: another program (PHP) listens on 127.0.0.1:PORT, as one the user runs would, until
# e2e_stop_listening PORT or the end of the scenario.
declare -A E2E_LISTENERS=()
e2e_listen() {
  local port=$1 _
  (cd "$E2E_TMP" && exec "$E2E_PHP" -n -r '
    $server = stream_socket_server("tcp://127.0.0.1:" . $argv[1]);
    if (!$server) exit(1);
    for (;;) { $client = @stream_socket_accept($server, 3600); if ($client) fclose($client); }' "$port") &
  E2E_LISTENERS[$port]=$!
  for _ in $(seq 100); do
    e2e__port_busy "$port" && return 0
    sleep 0.1
  done
  e2e_fail "nothing listens on 127.0.0.1:$port"
}

e2e_stop_listening() {
  kill "${E2E_LISTENERS[$1]}" 2>/dev/null || true
  wait "${E2E_LISTENERS[$1]}" 2>/dev/null || true
  unset "E2E_LISTENERS[$1]"
}

# e2e_expect_http STATUS URL HOST [BODY_REGEX]: the answer's status, and its body matches.
e2e_expect_http() {
  local want=$1 url=$2 host=$3 pattern=${4:-} body code
  body=$(mktemp "$E2E_TMP/body.XXXXXX")
  code=$(curl -sS --max-time 60 -o "$body" -w '%{http_code}' -H "Host: $host" "$url") || code=000
  if [[ $code != "$want" ]]; then
    head -c 2000 "$body" >&2
    e2e_fail "GET $url (Host: $host) answered $code, not $want"
  fi
  if [[ -n $pattern ]] && ! grep -Eq -- "$pattern" "$body"; then
    head -c 2000 "$body" >&2
    e2e_fail "GET $url (Host: $host): the body does not match '$pattern'"
  fi
  rm -f "$body"
}

# e2e_expect_redirect URL HOST LOCATION_REGEX: a 301/302/303/307/308 whose Location matches.
e2e_expect_redirect() {
  local url=$1 host=$2 pattern=$3 answer code location
  answer=$(curl -sS --max-time 60 -o /dev/null -w '%{http_code} %{redirect_url}' -H "Host: $host" "$url") ||
    e2e_fail "GET $url (Host: $host) got no answer"
  code=${answer%% *}
  location=${answer#* }
  [[ $code =~ ^30[12378]$ ]] || e2e_fail "GET $url (Host: $host) answered $code, not a redirect"
  [[ $location =~ $pattern ]] || e2e_fail "GET $url (Host: $host) redirects to '$location', not '$pattern'"
}

# e2e_site_column NAME COLUMN: a column of the site's record in the identity's state database, such
# as http_port: where fennox put the site, which need not be the first port of the range.
e2e_site_column() {
  sqlite3 "$XDG_DATA_HOME/fennox/fennox.sqlite3" "SELECT $2 FROM sites WHERE name = '$1'"
}

# "PID UID EXE" of every live process (zombies are dead) whose working folder or program lies
# inside DIR. Reads /proc with a few processes only, whatever the number of processes.
e2e_processes_in() {
  local dir=${1%/}
  # Processes end while they are read: a file that is gone by then is skipped (grep goes on where
  # awk would stop), and nothing here fails the caller.
  {
    find /proc/[0-9]*/ -maxdepth 1 \( -name cwd -o -name exe \) -printf '%h %f %l\n' 2>/dev/null || true
    { grep -H -E '^(State|Uid):' /proc/[0-9]*/status 2>/dev/null || true; } |
      awk '{ split($1, part, "/") }
           $1 ~ /State:$/ { print "/proc/" part[3] " state " $2 } $1 ~ /Uid:$/ { print "/proc/" part[3] " uid " $3 }'
  } | awk -v dir="$dir" -v self="$$" -v subshell="$BASHPID" '
      { proc = $1; key = $2; value = substr($0, length($1) + length($2) + 3) }
      key == "state" { state[proc] = value }
      key == "uid" { uid[proc] = value }
      key == "exe" { exe[proc] = value }
      key == "cwd" { cwd[proc] = value }
      function inside(path) { return path == dir || index(path, dir "/") == 1 }
      END {
        for (proc in state) {
          pid = substr(proc, 7)
          if (pid == self || pid == subshell || state[proc] == "Z" || state[proc] == "X") continue
          if (inside(cwd[proc]) || inside(exe[proc])) print pid, uid[proc], exe[proc]
        }
      }'
}

# e2e_expect_site_services DIR: the database, PHP and the web server of the site in DIR run, as the
# identity (never root for an ordinary user).
e2e_expect_site_services() {
  local processes name
  processes=$(e2e_processes_in "$1")
  for name in mariadbd php nginx; do
    grep -Eq "/$name\$" <<<"$processes" || e2e_fail "no $name process runs for the site in $1: $processes"
  done
  if [[ $E2E_USER != root ]] && awk '$2 != '"$(id -u "$E2E_USER")"' { found = 1 } END { exit !found }' <<<"$processes"; then
    e2e_fail "a service of an ordinary user's site runs as another user: $processes"
  fi
}

# e2e_site_servers_in PROCESSES: whether the list PROCESSES (as e2e_processes_in gives it) holds a
# database server, PHP and a web server, whichever engine and web server the site was switched to.
e2e_site_servers_in() {
  local service
  for service in '(mariadbd|mysqld)' 'php(-cgi|-fpm)?' '(nginx|apache2|httpd)'; do
    grep -Eq "/$service[0-9.]*\$" <<<"$1" || return 1
  done
}

# e2e_expect_listed_as_it_runs NAME HOST CONTEXT: after a command on site NAME was cut, `list` tells
# what runs once that settles (a service the command signalled just before the cut takes a moment
# to end): "running", and the site answers 200 at its HTTP port for HOST, while its database, PHP
# and web server all run; "stopped" (or no such site) once one of them is gone. Sets E2E_LISTED to
# what `list` said.
e2e_expect_listed_as_it_runs() {
  local name=$1 host=$2 context=$3 tries=0 processes all code
  while :; do
    e2e_fennox_ok list
    E2E_LISTED=$(awk -v name="$name" '$1 == name { print $3 }' <<<"$E2E_OUT")
    processes=$(e2e_processes_in "$XDG_DATA_HOME/fennox/sites/$name")
    all=no
    e2e_site_servers_in "$processes" && all=yes
    if [[ $all == yes && $E2E_LISTED == running ]]; then
      code=$(curl -sS --max-time 30 -o /dev/null -w '%{http_code}' -H "Host: $host" \
        "http://127.0.0.1:$(e2e_site_column "$name" http_port)/") || code=000
      [[ $code == 200 ]] && return 0
    elif [[ $all == no && ($E2E_LISTED == stopped || -z $E2E_LISTED) ]]; then
      return 0
    fi
    ((++tries < 50)) || e2e_fail "$context: list says $name is '${E2E_LISTED:-gone}'${code:+ (it answers $code)} while these run: $processes"
    sleep 0.2
  done
}

e2e_expect_no_processes() {
  local left
  left=$(e2e_processes_in "$1")
  [[ -z $left ]] || e2e_fail "processes left in $1: $left"
}

# Ends the processes whose working folder or program lies inside DIR: TERM, then KILL after 10 s.
e2e_end_processes_in() {
  local dir=$1 pids _
  pids=$(e2e_processes_in "$dir" | cut -d' ' -f1)
  [[ -n $pids ]] || return 0
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null || true
  for _ in $(seq 100); do
    pids=$(e2e_processes_in "$dir" | cut -d' ' -f1)
    [[ -z $pids ]] && return 0
    sleep 0.1
  done
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null || true
}

e2e__cleanup() {
  local rc=$?
  set +e
  if [[ -n ${E2E_MIRROR_PID:-} ]]; then
    kill -TERM -- "-$E2E_MIRROR_PID" 2>/dev/null
    wait "$E2E_MIRROR_PID" 2>/dev/null
  fi
  e2e_end_processes_in "$E2E_TMP"
  if ((rc != 0 && rc != E2E_SKIP_CODE)) && [[ -d $E2E_TMP ]]; then
    # The services' own logs tell why a scenario failed.
    find "$E2E_TMP" -path '*/logs/*' -type f -size -256k 2>/dev/null | while read -r log; do
      echo "----- ${log#"$E2E_TMP"/}" >&2
      tail -n 30 "$log" >&2
    done
  fi
  exit "$rc"
}
