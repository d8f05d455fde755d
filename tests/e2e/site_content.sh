# Content a user has put into a site, for the scenarios that change a site and must keep it: a
# published post with a known title whose text links to the site's own address, an uploaded file
# with its attachment record, and a changed option (the site title). Sourced after lib.sh.
#
#   e2e_seed_content NAME          # the site must be running; sets E2E_POST_ID, E2E_ATTACHMENT_ID,
#                                  # E2E_UPLOAD (path below wp-content/uploads)
#   e2e_expect_content BASE HOST   # all three answer through BASE (http://127.0.0.1, or a port)
#
#   e2e_wp NAME COMMAND...         # the WP-CLI stand-in on the site; its output in E2E_WP_OUT
#
#   e2e_add_write_probe NAME       # a must-use plugin through which a request writes to the site:
#   e2e_site_write BASE HOST KEY   #   stores KEY through the site (fails when the site does not take it)
#   e2e_expect_written BASE HOST KEY   #   the site serves KEY back
#   e2e_expect_home BASE HOST URL  #   WordPress's own address is URL
#
# The content goes in through WordPress's own functions, run by the WP-CLI stand-in's `eval` with
# the machine's PHP, as the identity that runs fennox, exactly as fennox runs WP-CLI.

E2E_POST_TITLE="Known Title 4711"
E2E_SITE_TITLE="Renamed Blog 4711"
E2E_UPLOAD_TEXT="uploaded content 4711"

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

e2e_seed_content() {
  local name=$1 out
  e2e_wp "$name" eval '
    $post = wp_insert_post(array(
      "post_title" => "'"$E2E_POST_TITLE"'",
      "post_content" => "<a href=\"" . home_url("/?p=1") . "\">the first post</a>",
      "post_status" => "publish"), true);
    if (is_wp_error($post)) { fwrite(STDERR, $post->get_error_message()); exit(1); }
    $dir = wp_upload_dir();
    if (!wp_mkdir_p($dir["path"])) { fwrite(STDERR, "no upload folder"); exit(1); }
    file_put_contents($dir["path"] . "/marker-4711.txt", "'"$E2E_UPLOAD_TEXT"'");
    $file = $dir["path"] . "/marker-4711.txt";
    $attachment = wp_insert_attachment(array(
      "post_title" => "marker-4711", "post_mime_type" => "text/plain", "post_status" => "inherit",
      "guid" => $dir["url"] . "/marker-4711.txt"), $file, $post);
    update_attached_file($attachment, $file);
    update_option("blogname", "'"$E2E_SITE_TITLE"'");
    echo $post, " ", $attachment, " ", $dir["subdir"], "/marker-4711.txt";'
  out=$E2E_WP_OUT
  read -r E2E_POST_ID E2E_ATTACHMENT_ID E2E_UPLOAD <<<"$out"
  [[ $E2E_POST_ID =~ ^[0-9]+$ && $E2E_ATTACHMENT_ID =~ ^[0-9]+$ ]] || e2e_fail "seeding $name printed '$out'"
}

# The post, the attachment page (which links the file at the site's current address), the file,
# and the changed title, through BASE with Host HOST.
e2e_expect_content() {
  local base=$1 host=$2
  e2e_expect_http 200 "$base/?p=$E2E_POST_ID" "$host" "$E2E_POST_TITLE"
  e2e_expect_http 200 "$base/?attachment_id=$E2E_ATTACHMENT_ID" "$host" "https?://$host/wp-content/uploads$E2E_UPLOAD"
  e2e_expect_http 200 "$base/wp-content/uploads$E2E_UPLOAD" "$host" "^$E2E_UPLOAD_TEXT\$"
  e2e_expect_http 200 "$base/" "$host" "<title>[^<]*$E2E_SITE_TITLE"
}


# A must-use plugin (it lives in wp-content, which no change of the site replaces) that lets a plain
# request write to the site's database through WordPress, as a visitor's comment or an editor's
# post would: GET /?e2e_write=KEY stores an option and answers "written KEY"; GET /?e2e_read=KEY
# answers its value, "kept", or "missing"; GET /?e2e_home=1 answers the address WordPress has.
e2e_add_write_probe() {
  local dir=$XDG_DATA_HOME/fennox/sites/$1/app/wp-content/mu-plugins
  mkdir -p "$dir"
  cat >"$dir/e2e-write-probe.php" <<'PHP'
<?php
add_action('init', function () {
    if (isset($_GET['e2e_home'])) {
        echo get_option('home');
        exit;
    }
    foreach (array('e2e_write', 'e2e_read') as $what) {
        if (!isset($_GET[$what])) continue;
        $key = 'e2e_probe_' . preg_replace('/[^a-z0-9]/', '', $_GET[$what]);
        if ($what === 'e2e_write' && update_option($key, 'kept', false)) echo 'written ', $_GET[$what];
        if ($what === 'e2e_read') echo get_option($key, 'missing');
        exit;
    }
});
PHP
  e2e__own "$XDG_DATA_HOME/fennox/sites/$1/app/wp-content"
}

e2e_site_write() {
  local answer
  answer=$(curl -sS --max-time 20 -H "Host: $2" "$1/?e2e_write=$3" 2>/dev/null) || return 1
  [[ $answer == "written $3" ]]
}

e2e_expect_written() {
  e2e_expect_http 200 "$1/?e2e_read=$3" "$2" '^kept$'
}

e2e_expect_home() {
  e2e_expect_http 200 "$1/?e2e_home=1" "$2" "^${3//./\\.}\$"
}
