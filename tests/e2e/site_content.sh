# Content a user puts into a site, for scenarios that change a site and must find it afterwards:
# a published post with a known title, an uploaded file and a changed option (the tagline, which
# WordPress puts into the front page's title). Sourced after lib.sh.
#
#   e2e_add_content blog              # E2E_POST_ID and E2E_UPLOAD_PATH describe what was added
#   e2e_expect_content http://127.0.0.1 blog.local
#
# The content is written through WordPress's own functions by the WP-CLI stand-in, run with the
# machine's PHP as the identity, exactly as fennox runs WP-CLI.

E2E_CONTENT_TITLE="Switch-proof post 7f3a"
E2E_CONTENT_TAGLINE="Switch-proof tagline 7f3a"
E2E_CONTENT_UPLOAD="switch-proof upload 7f3a"

# e2e_wp SITE COMMAND...: the WP-CLI stand-in on the site's root, as the identity; output in E2E_WP_OUT.
e2e_wp() {
  local site=$1 standin=$E2E_TMP/bin/wp-cli-standin.php
  shift
  if [[ ! -f $standin ]]; then
    cp "$E2E_LIB_DIR/wp-cli-standin/wp-cli.php" "$standin"
    chmod 0644 "$standin"
  fi
  local flags=(--skip-themes --skip-plugins --no-color "--path=$XDG_DATA_HOME/fennox/sites/$site/app")
  [[ $E2E_USER == root ]] && flags+=(--allow-root)
  E2E_WP_OUT=$("${E2E_AS[@]}" "$E2E_PHP" -d error_reporting=8191 "$standin" "${flags[@]}" "$@" </dev/null) ||
    e2e_fail "WP-CLI $* on $site failed: $E2E_WP_OUT"
}

e2e_add_content() {
  local site=$1
  e2e_wp "$site" eval '
    $id = wp_insert_post(array("post_title" => $args[0], "post_content" => "Body of the switch-proof post.",
                               "post_status" => "publish"), true);
    if (is_wp_error($id)) { fwrite(STDERR, $id->get_error_message()); exit(1); }
    $upload = wp_upload_bits("switch-proof.txt", null, $args[2]);
    if (!empty($upload["error"])) { fwrite(STDERR, $upload["error"]); exit(1); }
    update_option("blogdescription", $args[1]);
    echo $id, "\n", wp_make_link_relative($upload["url"]), "\n";' \
    "$E2E_CONTENT_TITLE" "$E2E_CONTENT_TAGLINE" "$E2E_CONTENT_UPLOAD"
  E2E_POST_ID=$(sed -n 1p <<<"$E2E_WP_OUT")
  E2E_UPLOAD_PATH=$(sed -n 2p <<<"$E2E_WP_OUT")
  [[ $E2E_POST_ID =~ ^[0-9]+$ && $E2E_UPLOAD_PATH == /wp-content/uploads/* ]] ||
    e2e_fail "adding content to $site printed: $E2E_WP_OUT"
}

# e2e_expect_content BASE_URL HOST: the front page lists the post under the tagline in its title,
# and the uploaded file is served.
e2e_expect_content() {
  local base=$1 host=$2
  e2e_expect_http 200 "$base/" "$host" "<title>[^<]*$E2E_CONTENT_TAGLINE"
  e2e_expect_http 200 "$base/" "$host" "$E2E_CONTENT_TITLE"
  e2e_expect_http 200 "$base$E2E_UPLOAD_PATH" "$host" "^$E2E_CONTENT_UPLOAD\$"
}
