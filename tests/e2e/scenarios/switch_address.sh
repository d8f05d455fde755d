#!/usr/bin/env bash
# HTTPS and domain changes with the installed fennox as root, on a site with content: HTTPS on is
# served by the front proxy with the development authority's certificate (curl --cacert
# rootCA.pem) and WordPress's addresses follow, off again likewise, the site's own links in the
# content (in any letter case and JSON-escaped too; not those of hosts that begin with its domain)
# following each change; a domain move
# serves the site at the new domain with the links inside the content pointing there, the old
# domain gets the front proxy's not-running page or nothing, and the old certificate folder goes; a stopped site
# ends stopped; bad input (domains that fail the checks or belong to another site, an HTTPS state
# other than on/off) changes nothing; a .dev domain over HTTP gets the browser warning.
#
#   scenarios/switch_address.sh BUILD_DIR
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=../site_content.sh
source "$(dirname "$0")/../site_content.sh"
if [[ -z ${E2E_IN_NAMESPACE:-} && $# -ge 1 ]]; then set -- "$(realpath "$1")" "${@:2}"; fi
e2e_enter_namespaces "$@"

build=${1:?usage: switch_address.sh BUILD_DIR}

e2e_begin root "$build"

data=$XDG_DATA_HOME/fennox
site=$data/sites/blog
ca=$data/ca

# GET https://HOST/PATH through the front proxy, trusting only the development authority.
https_get() {
  curl -sS --max-time 60 --cacert "$ca/rootCA.pem" --resolve "$1:443:127.0.0.1" -w '\n%{http_code}' "https://$1$2"
}

e2e_fennox_ok create blog --title "Address Blog"
e2e_seed_content blog
e2e_expect_content http://127.0.0.1 blog.local

# Links of every kind, in a post and in a serialized option: the site's own (under either scheme,
# protocol-relative, scheme and host in any letter case, with slashes as JSON escapes them) follow
# its scheme and domain, each in its own form; hosts that only begin with its domain do not. The
# post's text is stored as it is, past WordPress's filters, as a block's attributes are.
e2e_wp blog eval '
  global $wpdb;
  $links = "A http://blog.local/a B https://blog.local/b C //blog.local/c D http://blog.local.other/d"
    . " E http://blog.localhost/e F HTTP://Blog.Local/F G http:\\/\\/blog.local\\/g H \\/\\/blog.local\\/h"
    . " I http:\\/\\/blog.localhost\\/i";
  $post = wp_insert_post(array("post_title" => "Links 4711", "post_content" => "links", "post_status" => "publish"), true);
  if (is_wp_error($post)) { fwrite(STDERR, $post->get_error_message()); exit(1); }
  $wpdb->update($wpdb->posts, array("post_content" => $links), array("ID" => $post));
  update_option("e2e_links", array("own" => "http://blog.local/s", "other" => "http://blog.localhost/s",
    "caps" => "HTTP://BLOG.LOCAL/S", "json" => "{\"u\":\"http:\\/\\/blog.local\\/j\"}"));
  echo $post;'
links_post=$E2E_WP_OUT
# expect_links SCHEME DOMAIN: the post and the option as WordPress stores them (the option read raw,
# so that a serialized length gone wrong shows).
expect_links() {
  local own="$1://$2" json="{\"u\":\"$1:\\/\\/$2\\/j\"}"
  e2e_wp blog eval '
    global $wpdb;
    echo $wpdb->get_var("SELECT post_content FROM $wpdb->posts WHERE ID = '"$links_post"'"), "\n",
      $wpdb->get_var("SELECT option_value FROM $wpdb->options WHERE option_name = \"e2e_links\"");'
  local want="A $own/a B $own/b C //$2/c D http://blog.local.other/d E http://blog.localhost/e F $own/F"
  want+=" G $1:\\/\\/$2\\/g H \\/\\/$2\\/h I http:\\/\\/blog.localhost\\/i"
  want+=$'\n'$(printf 'a:4:{s:3:"own";s:%d:"%s/s";s:5:"other";s:23:"http://blog.localhost/s";s:4:"caps";s:%d:"%s/S";s:4:"json";s:%d:"%s";}' \
    $((${#own} + 2)) "$own" $((${#own} + 2)) "$own" ${#json} "$json")
  [[ $E2E_WP_OUT == "$want" ]] || e2e_fail "the links after the change are: $E2E_WP_OUT
not: $want"
}

# ---- HTTPS: on, served with the authority's certificate, WordPress's addresses follow
e2e_fennox_fails 2 https blog maybe
e2e_expect_no_text "https maybe" "$E2E_OUT" "is now at"
e2e_fennox_ok https blog off
[[ $E2E_OUT == "blog is now at http://blog.local" ]] || e2e_fail "https off on an HTTP site printed '$E2E_OUT'"
e2e_expect_no_text "https off on an HTTP site" "$E2E_ERR" "Turning"
e2e_fennox_ok https blog on
[[ $E2E_OUT == "blog is now at https://blog.local" ]] || e2e_fail "https on printed '$E2E_OUT'"
page=$(https_get blog.local "/?p=$E2E_POST_ID")
[[ ${page##*$'\n'} == 200 ]] || e2e_fail "https://blog.local/?p=$E2E_POST_ID answered ${page##*$'\n'}"
grep -q "$E2E_POST_TITLE" <<<"$page" || e2e_fail "the post is not served over HTTPS"
grep -q 'https://blog\.local/' <<<"$page" || e2e_fail "WordPress's addresses did not follow to https"
expect_links https blog.local
page=$(https_get blog.local "/wp-content/uploads$E2E_UPLOAD")
[[ $page == "$E2E_UPLOAD_TEXT"$'\n200' ]] || e2e_fail "the uploaded file over HTTPS: $page"
e2e_fennox_ok list
e2e_expect_text "list" "$E2E_OUT" '^blog +blog\.local +running '

# ---- and off again
e2e_fennox_ok https blog off
[[ $E2E_OUT == "blog is now at http://blog.local" ]] || e2e_fail "https off printed '$E2E_OUT'"
e2e_expect_content http://127.0.0.1 blog.local
page=$(curl -sS --max-time 60 -H 'Host: blog.local' "http://127.0.0.1/?p=$E2E_POST_ID")
e2e_expect_no_text "the post after https off" "$page" "https://blog.local"
expect_links http blog.local

# ---- domain: bad input first, nothing changes
e2e_fennox_ok create shop --title "Address Shop"
for bad in "localhost|localhost has no extension — try localhost.local" \
           "a..b|a domain cannot have an empty part between dots" \
           "a-.test|“a-” cannot start or end with a hyphen" \
           "caf\xc3\xa9.test|“caf\xc3\xa9” may only contain letters, digits and hyphens" \
           "10.0.0.1|10.0.0.1 would be read as an IP address, since its last part is a number" \
           "|enter a domain"; do
  domain=$(printf '%b' "${bad%%|*}")
  want=$(printf '%b' "${bad#*|}")
  e2e_fennox_fails 1 domain blog "$domain"
  [[ $E2E_ERR == *"Error: validation: $want"* ]] || e2e_fail "domain '$domain' gave: $E2E_ERR"
done
e2e_fennox_fails 1 domain blog SHOP.local
e2e_expect_text "domain to shop's" "$E2E_ERR" '^Error: domain shop\.local already exists$'
e2e_fennox_ok domain blog " BLOG.Local. "
[[ $E2E_OUT == "blog is now at http://blog.local" ]] || e2e_fail "domain to the current one printed '$E2E_OUT'"
e2e_expect_no_text "domain to the current one" "$E2E_ERR" "Moving"
e2e_expect_content http://127.0.0.1 blog.local

# ---- domain: blog.local -> news.local, running (Adminer's entry, which answers only at the site's
# name, follows it)
e2e_fennox_ok adminer blog
e2e_fennox_ok domain blog news.local
[[ $E2E_OUT == "blog is now at http://news.local" ]] || e2e_fail "domain printed '$E2E_OUT'"
e2e_expect_no_text "domain" "$E2E_ERR" "warning:"
e2e_expect_content http://127.0.0.1 news.local
page=$(curl -sS --max-time 60 -H 'Host: news.local' "http://127.0.0.1/?p=$E2E_POST_ID")
grep -q 'href="http://news\.local/?p=1"' <<<"$page" || e2e_fail "the link inside the post does not point at news.local"
e2e_expect_no_text "the post at news.local" "$page" "blog.local"
page=$(curl -sS --max-time 60 -L -c "$HOME/adminer-cookies" -b "$HOME/adminer-cookies" -H 'Host: news.local' \
  http://127.0.0.1/adminer.php)
e2e_expect_text "adminer at news.local" "$page" 'wp_posts'
expect_links http news.local
code=$(curl -sS -o /dev/null -w '%{http_code}' -H 'Host: blog.local' http://127.0.0.1/ || true)
[[ $code == 503 || $code == 404 || $code == 000 ]] || e2e_fail "the old domain still answered $code"
grep -Eq '^127\.0\.0\.1[[:space:]].*\bnews\.local\b' /etc/hosts || e2e_fail "/etc/hosts names no news.local"
[[ -f $ca/sites/news.local/cert.pem && ! -e $ca/sites/blog.local ]] || e2e_fail "the certificate folders did not follow"
grep -q '^-- Dump completed' "$site/db-export/before-domain-change.sql" || e2e_fail "no dump was taken before the rewrite"
[[ ! -e $site/domain-move.json ]] || e2e_fail "the domain journal was left"
e2e_fennox_ok list
e2e_expect_text "list" "$E2E_OUT" '^blog +news\.local +running '

# ---- a .dev domain over HTTP: moved, with the browser warning
e2e_fennox_ok domain blog blog.dev
e2e_expect_text "domain .dev" "$E2E_ERR" \
  '^warning: browsers force HTTPS on \.dev domains, and this site is served over HTTP, so it will not load — turn HTTPS on for it, or use a \.local or \.test domain$'

# ---- back to blog.local while stopped: ends stopped, starts at blog.local with its content
e2e_fennox_ok stop blog
e2e_fennox_ok domain blog blog.local
[[ $E2E_OUT == "blog is now at http://blog.local" ]] || e2e_fail "domain printed '$E2E_OUT'"
e2e_fennox_ok list
e2e_expect_text "list" "$E2E_OUT" '^blog +blog\.local +stopped '
e2e_expect_no_processes "$site"
e2e_fennox_ok start blog
e2e_expect_content http://127.0.0.1 blog.local
e2e_expect_http 200 http://127.0.0.1/ shop.local '<title>[^<]*Address Shop'

# ---- a domain too long for WordPress's own columns: moved, and the warning says in one line what
# WP-CLI could not do and its error, without the table it printed before
long_label=$(printf 'a%.0s' {1..63})
long_domain="$long_label.$long_label.$long_label.$(printf 'b%.0s' {1..50}).test"
e2e_fennox_ok domain shop "$long_domain"
url_warning=$(grep '^warning: WordPress still has shop\.local recorded in places' <<<"$E2E_ERR" || true)
[[ $url_warning == "warning: WordPress still has shop.local recorded in places, so some links and images may point at the old name: provision: WP-CLI could not rewrite the links in WordPress's content (exit 1): Error: could not update wp_users.user_url: "* ]] ||
  e2e_fail "the long domain's warning is '$url_warning': $E2E_ERR"
e2e_expect_no_text "the long domain's warnings" "$E2E_ERR" "step Config"
e2e_expect_no_text "the long domain's warnings" "$E2E_ERR" $'wp_options\toption_value'
e2e_fennox_ok domain shop shop.local

echo "switch_address: https on and off, domain moves with content, stopped site and bad input passed"
