#!/usr/bin/env bash
# A site carried from one name to another: `export` while it runs (the database as it was, the site
# running again afterwards), `delete`, `import` under a new name (served at the new domain through
# the front proxy, WordPress's URLs at the new domain, a certificate of its own), then a table of
# archives that must be refused with nothing written, `adminer` signing in through the front proxy
# to the site's own database whatever the address names (also for a site imported beside the one it
# was exported from, whose import says where it answers while its name does not resolve), and
# `prune` of leftovers (never through a link, never with an empty store).
# Create and import pass over a port whose database port another program listens on.
#
#   scenarios/export_import.sh BUILD_DIR
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=../site_content.sh
source "$(dirname "$0")/../site_content.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 1 ]]; then set -- "$(realpath "$1")" "${@:2}"; fi
e2e_enter_namespaces "$@"

build=${1:?usage: export_import.sh BUILD_DIR}

e2e_begin root "$build"

data=$XDG_DATA_HOME/fennox
sites=$data/sites
exports=$HOME/exports

make_zip() { "$E2E_PHP" -n "$E2E_LIB_DIR/tools/make-zip.php" "$@"; }

# The stored value of one column of a site, from the state database.

# SQL on a site's database, as the site's own account, through the MariaDB client of the runtime
# cache.
site_sql() {
  local port
  port=$(($(e2e_site_column "$1" http_port) + 2000))
  "$data/runtimes/mariadb/$E2E_MARIADB_VERSION/bin/mariadb" --host=127.0.0.1 "--port=$port" --user=wp --password=wp \
    --batch --skip-column-names "$(e2e_site_column "$1" db_name)" -e "$2"
}

# ---- a site with content (a post linking to the site's own address, an upload), a file, and a
# change to its database just before the export. Another program listens on the database port of
# the first port candidate (10000 + 2000): the site takes the next one, whose ports are all free.
e2e_listen 12000
e2e_fennox_ok create blog --title "Carried Across"
[[ $(e2e_site_column blog http_port) == 10001 ]] || e2e_fail "blog got the port $(e2e_site_column blog http_port)"
e2e_seed_content blog
echo "probe 8317" >"$sites/blog/app/probe.txt"
E2E_SITE_TITLE="Carried Across Twice"
site_sql blog "UPDATE wp_options SET option_value = '$E2E_SITE_TITLE' WHERE option_name = 'blogname'"
# Links as plugins store them too: scheme and host in capitals, slashes escaped as JSON does.
site_sql blog "INSERT INTO wp_options (option_name, option_value, autoload)
  VALUES ('e2e_forms', 'HTTP://Blog.Local/X http:\\\\/\\\\/blog.local\\\\/j http://blog.localhost/k', 'no')"
e2e_expect_http 200 "http://127.0.0.1/?p=$E2E_POST_ID" blog.local 'href="http://blog\.local/\?p=1"'
e2e_expect_http 200 http://127.0.0.1/ blog.local '<title>[^<]*Carried Across Twice'

# ---- export: refused inside the site folder and where nothing can be written, then written whole
e2e_fennox_fails 1 export blog "$sites/blog/app/blog.zip"
e2e_expect_text "export into the site" "$E2E_ERR" "^Error: validation: export: .* lies inside the site folder "
[[ ! -e $sites/blog/app/blog.zip ]] || e2e_fail "an export inside the site folder was written"

mkdir -p "$HOME/read-only"
mount --bind "$HOME/read-only" "$HOME/read-only"
mount -o remount,bind,ro "$HOME/read-only"
e2e_fennox_fails 1 export blog "$HOME/read-only/blog.zip"
e2e_expect_text "export to a read-only folder" "$E2E_ERR" \
  "^Error: export: cannot write in $HOME/read-only: Read-only file system \\(os error 30\\)"
[[ -z $(ls -A "$HOME/read-only") ]] || e2e_fail "a failed export left $(ls -A "$HOME/read-only")"

e2e_fennox_ok export blog "$exports/blog.zip"
[[ $E2E_OUT == "exported to $exports/blog.zip" ]] || e2e_fail "export printed: $E2E_OUT"
[[ $(ls -A "$exports") == blog.zip ]] || e2e_fail "beside the archive: $(ls -A "$exports")"
[[ $(stat -c %a "$exports/blog.zip") == 600 ]] || e2e_fail "the archive is not private: $(stat -c %a "$exports/blog.zip")"
entries=$(unzip -Z1 "$exports/blog.zip")
[[ $(head -n1 <<<"$entries") == fennox-site.json ]] || e2e_fail "the manifest is not the first entry: $(head -n3 <<<"$entries")"
e2e_expect_text "archive" "$entries" '^db/mysql/$'
e2e_expect_text "archive" "$entries" '^app/probe\.txt$'
if grep -q '^run/' <<<"$entries"; then e2e_fail "the archive holds the run folder"; fi
manifest=$(unzip -p "$exports/blog.zip" fennox-site.json)
[[ $manifest == "{
  \"name\": \"blog\",
  \"domain\": \"blog.local\",
  \"php_version\": \"$E2E_PHP_VERSION\",
  \"web_server\": \"nginx\",
  \"db_engine\": \"mariadb\",
  \"db_version\": \"$E2E_MARIADB_VERSION\",
  \"db_name\": \"blog\",
  \"https\": false
}" ]] || e2e_fail "the manifest reads: $manifest"
[[ ! -e $sites/blog/fennox-site.json ]] || e2e_fail "the manifest was left in the site folder"
# The site was stopped for the copy and runs again.
[[ $(e2e_site_column blog status) == running ]] || e2e_fail "blog is $(e2e_site_column blog status) after the export"
e2e_expect_http 200 http://127.0.0.1/ blog.local '<title>[^<]*Carried Across Twice'

# ---- delete, then import under a new name
e2e_fennox_ok delete blog
old_cert=$data/ca/sites/blog.local/cert.pem
[[ ! -e $old_cert ]] || e2e_fail "the deleted site's certificate stayed"

e2e_fennox_ok import "$exports/blog.zip" "Copied Blog"
[[ $E2E_OUT == "imported copied-blog at http://copied-blog.local" ]] || e2e_fail "import printed: $E2E_OUT"
e2e_expect_no_text "import" "$E2E_ERR" "warning:"
# The port whose database port another program holds is passed over by import as by create.
[[ $(e2e_site_column copied-blog http_port) == 10001 ]] ||
  e2e_fail "copied-blog got the port $(e2e_site_column copied-blog http_port)"
e2e_stop_listening 12000
body=$(curl -sS --max-time 60 -H "Host: copied-blog.local" http://127.0.0.1/)
e2e_expect_text "imported front page" "$body" '<title>[^<]*Carried Across Twice'
e2e_expect_text "imported front page" "$body" 'http://copied-blog\.local/'
e2e_expect_no_text "imported front page" "$body" '//blog.local'
e2e_expect_http 200 http://127.0.0.1/probe.txt copied-blog.local '^probe 8317$'
# The post, its upload and the attachment page answer at the new domain, and the link the post's
# text held to the old address now names the new one.
e2e_expect_content http://127.0.0.1 copied-blog.local
post=$(curl -sS --max-time 60 -H "Host: copied-blog.local" "http://127.0.0.1/?p=$E2E_POST_ID")
e2e_expect_text "imported post" "$post" 'href="http://copied-blog\.local/\?p=1"'
e2e_expect_no_text "imported post" "$post" '//blog.local'
[[ $(site_sql copied-blog "SELECT option_value FROM wp_options WHERE option_name = 'home'") == http://copied-blog.local ]] ||
  e2e_fail "WordPress's home is not the new URL"
# (Backslashes read back as "|", which the client's batch output leaves alone.)
forms=$(site_sql copied-blog "SELECT REPLACE(option_value, CHAR(92), '|') FROM wp_options WHERE option_name = 'e2e_forms'")
[[ $forms == "http://copied-blog.local/X http:|/|/copied-blog.local|/j http://blog.localhost/k" ]] ||
  e2e_fail "the links of other forms after the import: $forms"
cert=$data/ca/sites/copied-blog.local/cert.pem
openssl x509 -in "$cert" -noout -ext subjectAltName | grep -q 'DNS:copied-blog\.local' ||
  e2e_fail "the imported site has no certificate of its own"
[[ -z $(find "$sites" -maxdepth 1 -name '.import-*') ]] || e2e_fail "a staging folder stayed"
[[ ! -e $sites/copied-blog/fennox-site.json ]] || e2e_fail "the archive's manifest stayed in the site folder"

# Again under the same name: refused, nothing changed.
before=$(find "$sites" "$data/ca" | sort)
e2e_fennox_fails 1 import "$exports/blog.zip" "Copied Blog"
e2e_expect_text "import again" "$E2E_ERR" "^Error: domain copied-blog\\.local already exists$"
[[ $(find "$sites" "$data/ca" | sort) == "$before" ]] || e2e_fail "a refused import changed the data folder"

# ---- hostile and foreign archives: refused, nothing written, no record
sentinel=$E2E_TMP/sentinel
echo "untouched" >"$sentinel"
manifest_with() {  # KEY JSON_VALUE
  jq -c --argjson v "$2" ".$1 = \$v" <<<"$manifest"
}
hostile=$HOME/hostile
mkdir -p "$hostile"
make_zip "$hostile/zip-slip.zip" "f:fennox-site.json=$manifest" "f:../../../../../../../../$sentinel=overwritten"
make_zip "$hostile/link-through.zip" "f:fennox-site.json=$manifest" "l:app=$E2E_TMP" "f:app/sentinel=overwritten"
make_zip "$hostile/absolute.zip" "f:fennox-site.json=$manifest" "f:$sentinel=overwritten"
make_zip "$hostile/version.zip" "f:fennox-site.json=$(manifest_with php_version '"../../x"')" "d:app/"
make_zip "$hostile/quote.zip" "f:fennox-site.json=$(manifest_with db_name "\"blog'; DROP DATABASE mysql; --\"")" "d:app/"
make_zip "$hostile/wrong-type.zip" "f:fennox-site.json=$(manifest_with https '"yes"')" "d:app/"
make_zip "$hostile/alias.zip" "f:fennox-site.json=$(manifest_with db_version '"latest"')" "d:app/"
make_zip "$hostile/file-and-folder.zip" "f:fennox-site.json=$manifest" "f:app=not a folder" "f:app/index.php=<?php"
make_zip "$hostile/foreign.zip" "f:photo.jpg=not a site"
head -c 4096 /dev/urandom >"$hostile/corrupt.zip"
declare -A why=(
  [zip-slip]="lies outside the site folder"
  [link-through]="holds a link, app; a site export never does"
  [absolute]="lies outside the site folder"
  [version]="cannot be used: php_version: invalid version '\\.\\./\\.\\./x'"
  [quote]="cannot be used: db_name: "
  [wrong-type]="is not a site manifest: https is not true or false"
  [alias]="cannot be used: db_version: invalid version 'latest'"
  [file-and-folder]="holds app both as a file and as a folder"
  [foreign]="is not a fennox site export"
  [corrupt]="is not a readable zip archive"
)
# What a refused import could have written: the data folder's sites and certificates, and the
# places the hostile names aim at.
written() { find "$sites" "$data/ca" "$E2E_TMP" -maxdepth 1 | sort; find "$sites" "$data/ca" | sort; }
before=$(written)
for name in "${!why[@]}"; do
  e2e_fennox_fails 1 import "$hostile/$name.zip" evil
  e2e_expect_text "import $name.zip" "$E2E_ERR" "^Error: validation: import: .*${why[$name]}"
done
[[ $(cat "$sentinel") == untouched ]] || e2e_fail "a hostile archive changed the sentinel"
after=$(written)
[[ $after == "$before" ]] || e2e_fail "refused imports left: $(comm -13 <(echo "$before") <(echo "$after"))"
[[ -z $(e2e_site_column evil id) ]] || e2e_fail "a refused import stored a record"
e2e_fennox_fails 1 import "$exports/blog.zip" "!!!"
e2e_expect_text "import !!!" "$E2E_ERR" "^Error: validation: invalid site name$"

# ---- adminer: the printed URL, fetched through the front proxy, signs in and lists the tables
e2e_fennox_ok adminer copied-blog
[[ $E2E_OUT == "http://copied-blog.local/adminer.php" ]] || e2e_fail "adminer printed: $E2E_OUT"
adminer_url=$E2E_OUT
jar=$HOME/adminer-cookies
page=$(curl -sS --max-time 60 -L -c "$jar" -b "$jar" "$adminer_url")
e2e_expect_text "adminer" "$page" 'wp_posts'
e2e_expect_text "adminer" "$page" 'wp_options'
# Another driver, server, account or database named in the address is ignored: Adminer goes on
# with the site's own database server and database, and opens no file the address names.
copied_db_server="127.0.0.1:$(($(e2e_site_column copied-blog http_port) + 2000))"
forged=$E2E_TMP/opened-by-adminer.sqlite
for query in "sqlite=&username=x&db=$forged" "sqlite2=&username=wp&db=$forged" "pgsql=127.0.0.1&username=wp&db=mysql" \
  "server=127.0.0.1:9&username=root&db=mysql" "username=wp&db=information_schema"; do
  page=$(curl -sS --max-time 60 -L -c "$jar" -b "$jar" "$adminer_url?$query")
  e2e_expect_text "adminer ?$query" "$page" 'wp_posts'
  e2e_expect_text "adminer ?$query" "$page" "$copied_db_server"
  e2e_expect_no_text "adminer ?$query" "$page" 'No extension'
  e2e_expect_no_text "adminer ?$query" "$page" '>user<'
done
[[ ! -e $forged ]] || e2e_fail "Adminer opened a file the address named"
# A page of another name made to resolve to this machine sends its own name: refused, while the
# site's port answers at 127.0.0.1.
site_port=$(e2e_site_column copied-blog http_port)
page=$(curl -sS --max-time 60 -H "Host: evil.example:$site_port" "http://127.0.0.1:$site_port/adminer.php")
[[ $page == "This Adminer answers only at copied-blog.local." ]] || e2e_fail "adminer under another name: $page"
page=$(curl -sS --max-time 60 -L -c "$HOME/port-cookies" -b "$HOME/port-cookies" "http://127.0.0.1:$site_port/adminer.php")
e2e_expect_text "adminer at 127.0.0.1" "$page" 'wp_posts'
# Adminer's own file is no page of the site: alone it is a login form to any database.
[[ -f $sites/copied-blog/adminer-engine.php && ! -e $sites/copied-blog/app/adminer-engine.php ]] ||
  e2e_fail "Adminer's engine is not beside the document root"
engine_page=$(curl -sS --max-time 60 "http://copied-blog.local/adminer-engine.php")
[[ $engine_page != *"name=\"auth["* ]] || e2e_fail "Adminer's engine answers with a login form"

# An imported site's Adminer signs in to its own database, never to that of the site it was
# exported from (a table only that one has tells them apart).
e2e_fennox_ok export copied-blog "$exports/copied-blog.zip"
# Its name does not resolve yet (the helper fails this once): the import says where the site
# answers meanwhile, as create and start do, and fix-access then writes the hosts entry.
FENNOX_HELPER=/bin/false e2e_fennox_ok import "$exports/copied-blog.zip" third
e2e_expect_text "import third" "$E2E_ERR" '^warning: third\.local will not resolve — '
[[ $E2E_OUT == "imported third at http://third.local"$'\n'"third answers at http://127.0.0.1:$(e2e_site_column third http_port) until third.local is reachable: see “fennox access third”" ]] ||
  e2e_fail "import third printed: $E2E_OUT"
e2e_fennox_ok fix-access third
site_sql copied-blog "CREATE TABLE only_in_copied_blog (n INT)"
page=$(curl -sS --max-time 60 -L -c "$HOME/third-cookies" -b "$HOME/third-cookies" "http://third.local/adminer.php")
e2e_expect_text "third's adminer" "$page" 'wp_posts'
e2e_expect_no_text "third's adminer" "$page" 'only_in_copied_blog'
e2e_fennox_ok delete third

# ---- prune: a leftover of a failed create is listed and removed; a linked folder is never entered
# A create that fails keeps its record (delete then removes both); its folder outlives the record
# when that is lost, as after a crash: the record goes here by hand.
e2e_fennox_fails 1 create broken --php 5.6.40
sqlite3 "$data/fennox.sqlite3" "DELETE FROM sites WHERE name = 'broken'"
leftover=$sites/broken
mkdir -p "$leftover/app" "$leftover/logs"
echo "<?php // half a site" >"$leftover/app/index.php"
outside=$E2E_TMP/outside-site
mkdir -p "$outside/db/mysql"
echo "keep" >"$outside/db/mysql/sentinel"
ln -s "$outside" "$sites/linked"
# The folder's size: its files' bytes (21 here), shown right-aligned in 8 characters.
e2e_fennox_ok prune
e2e_expect_text "prune" "$E2E_OUT" "^orphaned     21 B  $leftover\$"
# The failed create had issued the certificate of broken.local already.
e2e_expect_text "prune" "$E2E_OUT" "^orphaned +[0-9.]+ (B|KB)  $data/ca/sites/broken\.local\$"
e2e_expect_text "prune" "$E2E_OUT" '^reclaimable: [0-9.]+ (B|KB) in 2 items$'
e2e_expect_text "prune" "$E2E_OUT" '^re-run with --yes to delete$'
e2e_expect_no_text "prune" "$E2E_OUT" "linked"
e2e_fennox_ok prune --yes
e2e_expect_text "prune --yes" "$E2E_OUT" "^removed     21 B  $leftover\$"
e2e_expect_text "prune --yes" "$E2E_OUT" '^reclaimed [0-9.]+ (B|KB) in 2 items$'
[[ ! -e $leftover && ! -e $data/ca/sites/broken.local ]] || e2e_fail "prune --yes left the leftovers"
[[ -L $sites/linked && $(cat "$outside/db/mysql/sentinel") == keep ]] || e2e_fail "prune went through the link"
rm "$sites/linked"
e2e_fennox_ok prune
[[ $E2E_OUT == "nothing left behind" ]] || e2e_fail "prune after removal: $E2E_OUT"

# ---- a folder whose record is gone while the site's services still run from it (the record lost in
# a crash, here renamed by hand) is in use: listed as such, and --yes keeps it
stored_path=$(e2e_site_column copied-blog path)
sqlite3 "$data/fennox.sqlite3" "UPDATE sites SET name = 'record-elsewhere', path = '/nowhere' WHERE name = 'copied-blog'"
e2e_fennox_ok prune
e2e_expect_text "prune beside a running site" "$E2E_OUT" \
  "^in use +[0-9.]+ (B|KB|MB|GB)  $sites/copied-blog \\(running: [a-z, ]*mariadb\\)\$"
# It never says that nothing is left behind: it says how to end what keeps the folder in use.
kept_line='^kept 1 folder in use: no site owns it, yet services run from it; end them with `kill [0-9 ]+`, then run `fennox prune` again$'
e2e_expect_text "prune beside a running site" "$E2E_OUT" "$kept_line"
e2e_expect_no_text "prune beside a running site" "$E2E_OUT" "nothing left behind"
e2e_fennox_ok prune --yes
e2e_expect_text "prune --yes beside a running site" "$E2E_OUT" "^in use .*  $sites/copied-blog \\(running: "
e2e_expect_text "prune --yes beside a running site" "$E2E_OUT" "$kept_line"
e2e_expect_no_text "prune --yes beside a running site" "$E2E_OUT" "nothing left behind"
[[ -d $sites/copied-blog/db/mysql ]] || e2e_fail "prune --yes deleted the folder a database server runs from"
sqlite3 "$data/fennox.sqlite3" "UPDATE sites SET name = 'copied-blog', path = '$stored_path' WHERE name = 'record-elsewhere'"
e2e_expect_http 200 http://127.0.0.1/ copied-blog.local '<title>[^<]*Carried Across Twice'

# ---- a lost state database: every site folder looks left behind, and prune --yes refuses
e2e_fennox_ok stop copied-blog
mkdir -p "$HOME/state-aside"
mv "$data"/fennox.sqlite3* "$HOME/state-aside/"
e2e_fennox_ok list
e2e_expect_text "list with an empty store" "$E2E_ERR" \
  "^warning: the state database $data/fennox\\.sqlite3 holds no site, yet there (is a site folder|are [0-9]+ site folders) with a database in $sites: "
e2e_fennox_ok prune
e2e_expect_text "prune with an empty store" "$E2E_OUT" "^orphaned .*  $sites/copied-blog\$"
e2e_fennox_fails 1 prune --yes
e2e_expect_text "prune --yes with an empty store" "$E2E_ERR" \
  "^Error: validation: the store holds no site, yet there is a site folder with a database: $sites/copied-blog\\. "
[[ -d $sites/copied-blog/db/mysql && -e $data/ca/sites/copied-blog.local/cert.pem ]] || e2e_fail "prune --yes deleted a site"

echo "PASS"
