#!/usr/bin/env bash
# The WordPress version switch on a site with content, with the installed fennox: 6.1 → 6.8 and the
# downgrade back (the core update is forced, as the switch always does), and 5.7 on PHP 7.4 for a
# stopped site, which ends stopped; after each the post, the uploaded file and the tagline are
# served and `list` shows the version. The database dump taken before the migration stays, private.
# A switch whose migration fails is rolled back to the old core and database; a full disk during
# the dump ends the switch before anything changed. Versions outside the name rule change nothing.
# Every page check follows its command at once, with no wait: a request right after a switch must run
# only the new core, never code PHP compiled from the files that were there before.
#
#   scenarios/wp_switch.sh root|user BUILD_DIR
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=../site_content.sh
source "$(dirname "$0")/../site_content.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 2 ]]; then set -- "$1" "$(realpath "$2")" "${@:3}"; fi
e2e_enter_namespaces "$@"

who=${1:?usage: wp_switch.sh root|user BUILD_DIR}
build=${2:?usage: wp_switch.sh root|user BUILD_DIR}

e2e_begin "$who" "$build"
[[ -n ${E2E_WORDPRESS_OLD_VERSION:-} && -n ${E2E_WORDPRESS_NEW_VERSION:-} ]] ||
  e2e_skip "the mirror holds no WordPress of Debian 11 and 13 (scripts/fetch-fixtures fetches them)"

data=$XDG_DATA_HOME/fennox
site=$data/sites/blog
if [[ $who == root ]]; then base=http://127.0.0.1; else base=http://127.0.0.1:10000; fi

expect_version() {
  e2e_fennox_ok list
  e2e_expect_text "list" "$E2E_OUT" "^blog +blog\\.local +$1 +php .* +wp $2\$"
}
active_theme() {
  e2e_wp blog theme list --status=active --field=name
  echo "$E2E_WP_OUT"
}
# The switch's own files are gone once it has finished or been undone.
expect_no_switch_left() {
  [[ ! -e $site/wordpress-switch.json && ! -e $site/wordpress-switch ]] ||
    e2e_fail "the switch left its journal or core copy: $(ls -A "$site")"
  if compgen -G "$site/backups/.*partial*" >/dev/null; then e2e_fail "a partial dump was left"; fi
}
# $1: the dump file the switch named; it is complete, private and holds the content.
expect_dump() {
  local dump=$1 mode owner
  [[ -f $dump && $dump == "$site/backups/"* ]] || e2e_fail "no dump at '$dump'"
  mode=$(stat -c %a "$dump")
  owner=$(stat -c %U "$dump")
  [[ $mode == 600 && $owner == "$E2E_USER" ]] || e2e_fail "the dump is $mode owned by $owner"
  tail -n 1 "$dump" | grep -q '^-- Dump completed' || e2e_fail "the dump lacks its completion line"
  grep -q "$E2E_POST_TITLE" "$dump" || e2e_fail "the dump lacks the post"
}

e2e_fennox_ok create blog --title "Version Blog"
e2e_seed_content blog
e2e_expect_content "$base" blog.local
[[ $(active_theme) == twentytwentythree ]] || e2e_fail "a new site runs the theme $(active_theme)"

# ---- 6.1 → 6.8: the content stays, the default theme 6.8 ships too stays active
e2e_fennox_ok wp blog "$E2E_WORDPRESS_NEW_VERSION"
e2e_expect_text "wp up" "$E2E_OUT" "^blog now runs WordPress $E2E_WORDPRESS_NEW_VERSION\$"
e2e_expect_text "wp up" "$E2E_OUT" "^the database before the switch is saved in $site/backups/wordpress-$E2E_WORDPRESS_VERSION-[0-9]{8}T[0-9]{6}Z\\.sql\$"
expect_dump "$(sed -n 's/^the database before the switch is saved in //p' <<<"$E2E_OUT")"
expect_no_switch_left
e2e_expect_content "$base" blog.local
expect_version running "$E2E_WORDPRESS_NEW_VERSION"
[[ $(active_theme) == twentytwentythree ]] || e2e_fail "6.8 changed the theme to $(active_theme)"
[[ -d $site/app/wp-content/themes/twentytwentyfive ]] || e2e_fail "6.8's new default theme was not added"
grep -q "WP_AUTO_UPDATE_CORE" "$site/app/wp-config.php" || e2e_fail "automatic updates were not turned off"

# ---- the downgrade back to 6.1, forced as every switch is
e2e_fennox_ok wp blog "$E2E_WORDPRESS_VERSION"
e2e_expect_text "wp down" "$E2E_OUT" "^blog now runs WordPress $E2E_WORDPRESS_VERSION\$"
e2e_expect_content "$base" blog.local
expect_version running "$E2E_WORDPRESS_VERSION"
expect_no_switch_left

# ---- 5.7 on PHP 7.4, on a stopped site: its database started for the switch alone, stopped again
e2e_fennox_ok stop blog
e2e_fennox_ok php blog 7.4
e2e_fennox_ok wp blog "$E2E_WORDPRESS_OLD_VERSION"
e2e_expect_text "wp old" "$E2E_OUT" "^blog now runs WordPress $E2E_WORDPRESS_OLD_VERSION\$"
e2e_expect_no_processes "$site"
expect_version stopped "$E2E_WORDPRESS_OLD_VERSION"
e2e_fennox_ok start blog
e2e_expect_content "$base" blog.local
# 5.7 does not ship twentytwentythree: its greatest default theme took over.
[[ $(active_theme) == twentytwentyone ]] || e2e_fail "5.7 runs the theme $(active_theme)"
e2e_fennox_ok wp blog "$E2E_WORDPRESS_VERSION"
e2e_fennox_ok php blog "$E2E_PHP_VERSION"
e2e_expect_content "$base" blog.local

# ---- a migration that fails: the old core and database come back
# A "7.0.0" in the WP-CLI cache whose WordPress cannot load: the core update succeeds, the database
# migration fails.
broken=$E2E_TMP/broken
mkdir -p "$broken"
tar -xzf "$WP_CLI_CACHE_DIR/core/wordpress-$E2E_WORDPRESS_VERSION-en_US.tar.gz" -C "$broken"
sed -i "s/^\$wp_version = .*/\$wp_version = '7.0.0';/" "$broken/wordpress/wp-includes/version.php"
printf '<?php\necho "broken core";\nexit(3);\n' >"$broken/wordpress/wp-settings.php"
tar -czf "$WP_CLI_CACHE_DIR/core/wordpress-7.0.0-en_US.tar.gz" -C "$broken" wordpress
e2e__own "$WP_CLI_CACHE_DIR/core"
e2e_fennox_fails 1 wp blog 7.0.0
e2e_expect_text "the failed migration" "$E2E_ERR" \
  "^Error: provision: wp-cli step CoreInstall failed \\(exit 1\\): .* — the site was put back on WordPress $E2E_WORDPRESS_VERSION\$"
expect_no_switch_left
e2e_expect_content "$base" blog.local
expect_version running "$E2E_WORDPRESS_VERSION"
grep -q "wp-settings.php';" "$site/app/wp-config.php" || e2e_fail "wp-config.php was not put back"

# ---- a full disk during the dump: nothing changed, the site answers
mkdir -p "$site/backups"
mount -t tmpfs -o size=32k,mode=0700 tmpfs "$site/backups"
e2e__own "$site/backups"
e2e_fennox_fails 1 wp blog "$E2E_WORDPRESS_NEW_VERSION"
e2e_expect_text "the full disk" "$E2E_ERR" "^Error: service: database dump failed: "
[[ -z $(ls -A "$site/backups") ]] || e2e_fail "the failed dump left $(ls -A "$site/backups")"
umount "$site/backups"
expect_no_switch_left
e2e_expect_content "$base" blog.local
expect_version running "$E2E_WORDPRESS_VERSION"

# ---- versions outside the name rule
e2e_fennox_fails 1 wp blog '6.8;rm'
e2e_expect_text "a bad version" "$E2E_ERR" "^Error: validation: invalid version '6\\.8;rm': use numbers separated by dots, such as 6\\.8\\.2, or latest"
e2e_fennox_fails 1 wp blog Latest
e2e_expect_text "Latest" "$E2E_ERR" "^Error: validation: invalid version 'Latest'"
expect_version running "$E2E_WORDPRESS_VERSION"
echo "wp switch ($who): up, down, old on a stopped site, failed migration, full disk and bad input passed"
