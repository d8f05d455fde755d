#!/usr/bin/env bash
# Bad input and failures of `fennox create`, with the installed fennox as root: names that slug to
# nothing or to more than 63 bytes and bad versions store nothing; a failing WP-CLI step reports
# the step, exit code and output with the password masked, keeps the record "stopped" with nothing
# running, a second create of the name says how to finish it, and `delete` removes it; of two
# creates at once one gets the lock error and leaves no half site; a cut WordPress archive in the
# cache is fetched again; an administrator password with a quote and a backslash signs in on
# wp-login.php; a start whose web server cannot take its port leaves status "error" and nothing of
# the site running.
#
#   scenarios/inputs.sh BUILD_DIR
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# Inside the namespaces the scenario runs from /: the build folder is made absolute first.
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 1 ]]; then set -- "$(realpath "$1")" "${@:2}"; fi
e2e_enter_namespaces "$@"

build=${1:?usage: inputs.sh BUILD_DIR}

e2e_begin root "$build"

data=$XDG_DATA_HOME/fennox

expect_no_sites() {
  e2e_fennox_ok list
  [[ $E2E_OUT == "(no sites yet)" ]] || e2e_fail "$1 stored a site: $E2E_OUT"
  [[ -z $(ls -A "$data/sites") ]] || e2e_fail "$1 left folders in sites: $(ls -A "$data/sites")"
}

# ---- names and versions that cannot be used: nothing stored, nothing made
e2e_fennox_fails 1 create '!!! ...'
[[ $E2E_ERR == *"Error: validation: invalid site name"* ]] || e2e_fail "an empty slug gave: $E2E_ERR"
expect_no_sites "a name without letters"
e2e_fennox_fails 1 create "$(printf 'a%.0s' {1..64})"
[[ $E2E_ERR == *"Error: validation: invalid site name 'aaaa"*"slug of 64 characters, and a site name has at most 63"* ]] ||
  e2e_fail "a 64-byte slug gave: $E2E_ERR"
expect_no_sites "a 64-byte name"
e2e_fennox_fails 1 create blog --php '8.2/../../x'
[[ $E2E_ERR == *"Error: validation: PHP version: "* ]] || e2e_fail "a bad PHP version gave: $E2E_ERR"
e2e_fennox_fails 1 create blog --wp '6.1;x'
[[ $E2E_ERR == *"Error: validation: WordPress version: invalid version '6.1;x': use numbers separated by dots, such as 6.8.2, or latest"* ]] ||
  e2e_fail "a bad WordPress version gave: $E2E_ERR"
expect_no_sites "bad versions"

# ---- a WP-CLI step that fails: provision error with the secret masked, record stopped, nothing running
secret="Sh4red-Secret-e2e"
e2e_fennox_fails 1 create broken --admin-pass "$secret" --admin-email "$secret"
e2e_expect_text "the failed create" "$E2E_ERR" \
  "Error: provision: wp-cli step CoreInstall failed \\(exit 1\\): Error: '\\*\\*\\*' is not a valid e-mail address"
e2e_expect_no_text "the failed create's output" "$E2E_OUT$E2E_ERR" "$secret"
if grep -rqF -- "$secret" "$data/logs" "$data/sites/broken/logs"; then
  e2e_fail "the password reached a log file: $(grep -rlF -- "$secret" "$data/logs" "$data/sites/broken/logs")"
fi
e2e_fennox_ok list
e2e_expect_text "list" "$E2E_OUT" '^broken +broken\.local +stopped '
e2e_expect_no_processes "$data/sites/broken"
# A second create of the name says that the site is left from a create that did not finish, and how
# to finish it.
e2e_fennox_fails 1 create broken
[[ $E2E_ERR == "Error: domain broken.local already exists"$'\n'"broken has no WordPress installed: its create did not finish. Run \`fennox delete broken\`, then create it again" ]] ||
  e2e_fail "a second create of the unfinished site gave: $E2E_ERR"
e2e_fennox_ok delete broken
[[ $E2E_OUT == "deleted broken" ]] || e2e_fail "delete printed '$E2E_OUT'"
expect_no_sites "deleting the broken site"
[[ ! -e $data/ca/sites/broken.local ]] || e2e_fail "the broken site's certificate folder is still there"

# ---- a cached WordPress archive that does not unpack is removed and fetched again
archive=$WP_CLI_CACHE_DIR/core/wordpress-$E2E_WORDPRESS_VERSION-en_US.tar.gz
[[ -f $archive ]] || e2e_fail "the failed create cached no WordPress archive at $archive"
head -c 100000 "$archive" >"$archive.cut" && mv "$archive.cut" "$archive"

# ---- two creates at once: one gets the lock error, the other makes its site whole
password="it's a \\ back'slash"
e2e_run fennox create first --title "First Site" --admin-pass "$password" >"$E2E_TMP/first.out" 2>"$E2E_TMP/first.err" &
first=$!
for _ in $(seq 200); do [[ -e $data/run/fennox.lock ]] && break; sleep 0.05; done
[[ -e $data/run/fennox.lock ]] || e2e_fail "the first create took no lock"
e2e_fennox_fails 1 create second
e2e_expect_text "the second create" "$E2E_ERR" \
  '^Error: Fennox is already running \(pid [0-9]+\) and owns the sites\. Close it and try again\.$'
wait "$first" || e2e_fail "the first create failed: $(cat "$E2E_TMP/first.out" "$E2E_TMP/first.err")"
e2e_fennox_ok list
e2e_expect_text "list" "$E2E_OUT" '^first +first\.local +running '
e2e_expect_no_text "list" "$E2E_OUT" "second"
[[ ! -e $data/sites/second && ! -e $data/ca/sites/second.local ]] || e2e_fail "the refused create left files"
e2e_expect_http 200 http://127.0.0.1/ first.local '<title>[^<]*First Site'
(($(stat -c %s "$archive") > 100000)) || e2e_fail "the cut WordPress archive was used instead of fetched again"
if grep -rqF -- "$password" "$data/logs" "$data/sites/first/logs" "$E2E_TMP/first.out" "$E2E_TMP/first.err"; then
  e2e_fail "the administrator password reached a log or the output of a successful create"
fi

# The password with a quote and a backslash is the administrator's password.
jar=$E2E_TMP/cookies
answer=$(curl -sS --max-time 60 --resolve first.local:80:127.0.0.1 -c "$jar" -b 'wordpress_test_cookie=WP%20Cookie%20check' \
  --data-urlencode log=admin --data-urlencode "pwd=$password" --data-urlencode testcookie=1 \
  -o /dev/null -w '%{http_code} %{redirect_url}' http://first.local/wp-login.php)
[[ $answer =~ ^302\ http://first\.local/wp-admin/?$ ]] || e2e_fail "wp-login.php with the password answered '$answer'"
grep -q 'wordpress_logged_in_' "$jar" || e2e_fail "signing in with the password set no login cookie"

# ---- a start that fails: status "error", nothing of the site left running, and a later start works
e2e_fennox_ok stop first
setsid "$E2E_PHP" -n -S 127.0.0.1:10000 -t "$E2E_TMP" </dev/null >>"$E2E_TMP/logs/squatter.log" 2>&1 &
squatter=$!
for _ in $(seq 100); do e2e__port_busy 10000 && break; sleep 0.05; done
e2e_fennox_fails 1 start first
e2e_expect_text "the failed start" "$E2E_ERR" '^Error: service: '
e2e_fennox_ok list
e2e_expect_text "list" "$E2E_OUT" '^first +first\.local +error '
e2e_expect_no_processes "$data/sites/first"
kill -TERM -- "-$squatter"
wait "$squatter" 2>/dev/null || true
e2e_fennox_ok start first
e2e_expect_http 200 http://127.0.0.1/ first.local '<title>[^<]*First Site'

echo "inputs: validation, a failed provisioning step, the lock, a quoted password and a failed start passed"
