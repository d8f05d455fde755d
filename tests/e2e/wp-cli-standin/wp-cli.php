#!/usr/bin/env php
<?php
/*
 * TEST CODE. This is not WP-CLI: it is a small stand-in for it, written for fennox's end-to-end
 * tests, which run on machines where the real WP-CLI archive cannot be fetched. The test mirror
 * publishes this file as the WP-CLI archive "wp-cli.phar" (runtime version 2.12.0).
 *
 * It implements exactly the command lines fennox sends (listed in README.md beside this file),
 * with WordPress's own functions (wp_install, update_option, set_transient, switch_theme, ...),
 * and fails loudly on anything else: an unknown command, flag or value, a missing flag fennox
 * always sends, or --allow-root given by a process that is not root. Failures end with exit
 * status 1 and a line "Error: ..." on standard error, so a wrong command line cannot pass.
 * It never uses the network: "core download" takes WordPress from the WP-CLI cache folder only.
 *
 * Written for PHP 7.0 and later, which covers every PHP the Linux build offers.
 */

error_reporting(E_ALL & ~E_DEPRECATED & ~E_USER_DEPRECATED);

function standin_out($text) { fwrite(STDOUT, $text . "\n"); }
function standin_warn($text) { fwrite(STDERR, 'Warning: ' . $text . "\n"); }
function standin_fail($text)
{
    $GLOBALS['standin_failed'] = true;
    while (ob_get_level() > 0) ob_end_clean();
    fwrite(STDERR, 'Error: ' . $text . "\n");
    exit(1);
}
function standin_success($text) { standin_out('Success: ' . $text); }

// ---------------------------------------------------------------------------------------------
// The command line.

// Flags every command line of fennox carries; a line without one of them is wrong.
$standin_required_globals = array('path', 'skip-themes', 'skip-plugins', 'no-color');
// Global flags this stand-in knows: name => true for a flag that takes a value.
$standin_global_flags = array(
    'path' => true, 'url' => true, 'skip-themes' => false, 'skip-plugins' => false,
    'no-color' => false, 'allow-root' => false,
);

// Each command: its flags (name => 'value' or 'bool'), the flags it requires, how many
// positional arguments it takes (min, max; null max: any number), and how WordPress is loaded
// ('none', 'installed' or 'installing').
$standin_commands = array(
    'core download' => array(
        'flags' => array('force' => 'bool', 'version' => 'value', 'locale' => 'value'),
        'required' => array('version'), 'args' => array(0, 0), 'load' => 'none'),
    'config create' => array(
        'flags' => array('dbname' => 'value', 'dbuser' => 'value', 'dbpass' => 'value', 'dbhost' => 'value',
                         'dbprefix' => 'value', 'skip-check' => 'bool', 'skip-salts' => 'bool', 'force' => 'bool'),
        'required' => array('dbname', 'dbuser'), 'args' => array(0, 0), 'load' => 'none'),
    'core install' => array(
        'flags' => array('title' => 'value', 'admin_user' => 'value', 'admin_password' => 'value',
                         'admin_email' => 'value'),
        'required' => array('url', 'title', 'admin_user', 'admin_password', 'admin_email'),
        'args' => array(0, 0), 'load' => 'installing'),
    'config set' => array(
        'flags' => array('raw' => 'bool', 'type' => 'value'),
        'required' => array(), 'args' => array(2, 2), 'load' => 'none'),
    'option update' => array(
        'flags' => array(), 'required' => array(), 'args' => array(2, 2), 'load' => 'installed'),
    'user list' => array(
        'flags' => array('role' => 'value', 'field' => 'value', 'format' => 'value'),
        'required' => array(), 'args' => array(0, 0), 'load' => 'installed'),
    'eval' => array(
        'flags' => array(), 'required' => array(), 'args' => array(1, null), 'load' => 'installed'),
    'core update' => array(
        'flags' => array('version' => 'value', 'force' => 'bool'),
        'required' => array('version'), 'args' => array(0, 0), 'load' => 'none'),
    'core update-db' => array(
        'flags' => array(), 'required' => array(), 'args' => array(0, 0), 'load' => 'installed'),
    'theme list' => array(
        'flags' => array('status' => 'value', 'field' => 'value'),
        'required' => array(), 'args' => array(0, 0), 'load' => 'installed'),
    'theme activate' => array(
        'flags' => array(), 'required' => array(), 'args' => array(1, 1), 'load' => 'installed'),
    'search-replace' => array(
        'flags' => array('all-tables-with-prefix' => 'bool', 'precise' => 'bool', 'skip-columns' => 'value',
                         'include-columns' => 'value', 'regex' => 'bool'),
        'required' => array(), 'args' => array(2, 2), 'load' => 'installed'),
);

// Splits the arguments into global flags, command flags and positional words. Flags are
// "--name" or "--name=value" (a value is never taken from the next argument).
function standin_parse_argv($argv)
{
    $flags = array();
    $words = array();
    foreach (array_slice($argv, 1) as $arg) {
        if (strlen($arg) > 2 && substr($arg, 0, 2) === '--') {
            $eq = strpos($arg, '=');
            $name = $eq === false ? substr($arg, 2) : substr($arg, 2, $eq - 2);
            $value = $eq === false ? true : (string) substr($arg, $eq + 1);
            if (array_key_exists($name, $flags)) standin_fail("--$name is given twice");
            $flags[$name] = $value;
        } else {
            $words[] = $arg;
        }
    }
    return array($flags, $words);
}

list($standin_flags, $standin_words) = standin_parse_argv($argv);

$standin_name = null;
if (count($standin_words) >= 2 && isset($standin_commands[$standin_words[0] . ' ' . $standin_words[1]])) {
    $standin_name = $standin_words[0] . ' ' . $standin_words[1];
    $standin_args = array_slice($standin_words, 2);
} elseif (count($standin_words) >= 1 && isset($standin_commands[$standin_words[0]])) {
    $standin_name = $standin_words[0];
    $standin_args = array_slice($standin_words, 1);
}
if ($standin_name === null) {
    standin_fail("the WP-CLI stand-in does not implement '" . implode(' ', $standin_words) . "'");
}
$standin_spec = $standin_commands[$standin_name];

$standin_global = array();
$standin_assoc = array();
foreach ($standin_flags as $name => $value) {
    if (isset($standin_global_flags[$name]) && !($name === 'url' && $standin_name === 'core install')) {
        $standin_global[$name] = $value;
    } elseif ($name === 'url' && $standin_name === 'core install') {
        $standin_assoc[$name] = $value;
    } elseif (isset($standin_spec['flags'][$name])) {
        $standin_assoc[$name] = $value;
    } else {
        standin_fail("'$standin_name' does not take --$name");
    }
}
$standin_valued = array_merge($standin_global_flags, array('url' => true));
foreach (array_merge($standin_global, $standin_assoc) as $name => $value) {
    $wants_value = isset($standin_spec['flags'][$name]) ? $standin_spec['flags'][$name] === 'value'
                                                        : $standin_valued[$name];
    if ($wants_value && !is_string($value)) standin_fail("--$name needs a value: --$name=<value>");
    if (!$wants_value && $value !== true) standin_fail("--$name takes no value");
}
foreach ($standin_required_globals as $name) {
    if (!isset($standin_global[$name])) standin_fail("fennox always passes --$name; this command line lacks it");
}
foreach ($standin_spec['required'] as $name) {
    if (!isset($standin_assoc[$name])) standin_fail("'$standin_name' needs --$name");
}
list($standin_min, $standin_max) = $standin_spec['args'];
if (count($standin_args) < $standin_min || ($standin_max !== null && count($standin_args) > $standin_max)) {
    standin_fail("'$standin_name' takes " . ($standin_min === $standin_max ? $standin_min : "at least $standin_min")
                 . ' positional argument(s), got ' . count($standin_args));
}

// Root: as WP-CLI, refused unless --allow-root is given; and fennox passes --allow-root only when
// it runs as root itself, so the flag from any other user is an error too.
function standin_euid()
{
    if (function_exists('posix_geteuid')) return posix_geteuid();
    $status = @file_get_contents('/proc/self/status');
    if ($status !== false && preg_match('/^Uid:\s+\d+\s+(\d+)/m', $status, $m)) return (int) $m[1];
    return -1;
}
$standin_root = standin_euid() === 0;
if ($standin_root && !isset($standin_global['allow-root'])) {
    standin_fail('running as root needs --allow-root');
}
if (!$standin_root && isset($standin_global['allow-root'])) {
    standin_fail('--allow-root given by a process that is not root (fennox passes it only as root)');
}

$standin_path = rtrim($standin_global['path'], '/');
if ($standin_path === '') $standin_path = '/';

// ---------------------------------------------------------------------------------------------
// Archives: WordPress's tar.gz and zip files, read in PHP (zlib only).

function standin_safe_name($name)
{
    if ($name === '' || $name[0] === '/') return false;
    foreach (explode('/', $name) as $part) {
        if ($part === '..') return false;
    }
    return true;
}

// Writes one entry that lies under "wordpress/" into $dest; others are left out.
function standin_put_entry($dest, $name, $is_dir, $body)
{
    if (!standin_safe_name($name)) standin_fail("archive entry '$name' leaves the archive");
    if (strpos($name, 'wordpress/') !== 0) return;
    $rel = rtrim(substr($name, strlen('wordpress/')), '/');
    if ($rel === '') return;
    $target = $dest . '/' . $rel;
    if ($is_dir) {
        if (!is_dir($target) && !@mkdir($target, 0755, true)) standin_fail("cannot create $target");
        return;
    }
    $dir = dirname($target);
    if (!is_dir($dir) && !@mkdir($dir, 0755, true)) standin_fail("cannot create $dir");
    if (is_link($target)) @unlink($target);
    if (@file_put_contents($target, $body) === false) standin_fail("cannot write $target");
}

// Exactly $length bytes from a gzip stream, or fewer at its end.
function standin_gz_read($in, $length)
{
    $out = '';
    while (strlen($out) < $length) {
        $chunk = gzread($in, $length - strlen($out));
        if ($chunk === false || $chunk === '') break;
        $out .= $chunk;
    }
    return $out;
}

function standin_extract_tar_gz($file, $dest)
{
    // Read as a stream: decoding the whole archive into one string is slow and large.
    $in = @gzopen($file, 'rb');
    if ($in === false) standin_fail("$file is not a gzip file");
    $long = null;
    while (strlen($header = standin_gz_read($in, 512)) === 512) {
        if (trim($header, "\0") === '') break;
        $name = rtrim(substr($header, 0, 100), "\0");
        $size = octdec(trim(substr($header, 124, 12), " \0"));
        $type = $header[156];
        if (substr($header, 257, 5) === 'ustar') {
            $prefix = rtrim(substr($header, 345, 155), "\0");
            if ($prefix !== '') $name = $prefix . '/' . $name;
        }
        $body = $size > 0 ? standin_gz_read($in, $size) : '';
        if (strlen($body) !== (int) $size) standin_fail("$file ends inside '$name'");
        if ($size % 512 !== 0) standin_gz_read($in, 512 - $size % 512);
        if ($type === 'L') { $long = rtrim($body, "\0"); continue; }
        if ($type === 'x') {
            if (preg_match('/^\d+ path=(.*)$/m', $body, $m)) $long = $m[1];
            continue;
        }
        if ($type === 'g') continue;
        if ($long !== null) { $name = $long; $long = null; }
        if ($type === '5') standin_put_entry($dest, $name, true, '');
        elseif ($type === '0' || $type === "\0") standin_put_entry($dest, $name, false, $body);
        else standin_fail("archive entry '$name' is a link or special file (type '$type')");
    }
    gzclose($in);
}

function standin_u16($s, $o) { $v = unpack('v', substr($s, $o, 2)); return $v[1]; }
function standin_u32($s, $o) { $v = unpack('V', substr($s, $o, 4)); return $v[1]; }

function standin_extract_zip($file, $dest)
{
    $data = (string) @file_get_contents($file);
    $end = strrpos($data, "PK\x05\x06");
    if ($end === false) standin_fail("$file is not a zip file");
    $count = standin_u16($data, $end + 10);
    $pos = standin_u32($data, $end + 16);
    for ($i = 0; $i < $count; $i++) {
        if (substr($data, $pos, 4) !== "PK\x01\x02") standin_fail("$file: damaged central directory");
        $method = standin_u16($data, $pos + 10);
        $csize = standin_u32($data, $pos + 20);
        $nlen = standin_u16($data, $pos + 28);
        $xlen = standin_u16($data, $pos + 30);
        $clen = standin_u16($data, $pos + 32);
        $attr = standin_u32($data, $pos + 38);
        $local = standin_u32($data, $pos + 42);
        $name = substr($data, $pos + 46, $nlen);
        $pos += 46 + $nlen + $xlen + $clen;
        if ((($attr >> 16) & 0170000) === 0120000) standin_fail("archive entry '$name' is a link");
        if (substr($data, $local, 4) !== "PK\x03\x04") standin_fail("$file: damaged entry $name");
        $start = $local + 30 + standin_u16($data, $local + 26) + standin_u16($data, $local + 28);
        $raw = substr($data, $start, $csize);
        if (substr($name, -1) === '/') { standin_put_entry($dest, $name, true, ''); continue; }
        if ($method === 0) $body = $raw;
        elseif ($method === 8) $body = @gzinflate($raw);
        else standin_fail("archive entry '$name' uses compression method $method");
        if ($body === false) standin_fail("archive entry '$name' does not inflate");
        standin_put_entry($dest, $name, false, $body);
    }
}

// The cached core archive of a version and locale, as WP-CLI keeps them:
// {WP_CLI_CACHE_DIR or $HOME/.wp-cli/cache}/core/wordpress-{version}-{locale}.tar.gz or .zip
function standin_cached_core($version, $locale)
{
    $cache = getenv('WP_CLI_CACHE_DIR');
    if ($cache === false || $cache === '') {
        $home = getenv('HOME');
        if ($home === false || $home === '') standin_fail('neither WP_CLI_CACHE_DIR nor HOME is set');
        $cache = rtrim($home, '/') . '/.wp-cli/cache';
    }
    $dir = rtrim($cache, '/') . '/core';
    foreach (array('tar.gz', 'zip') as $ext) {
        $file = "$dir/wordpress-$version-$locale.$ext";
        if (is_file($file)) return $file;
    }
    standin_fail("WordPress $version ($locale) is not in the WP-CLI cache folder $dir; this stand-in never downloads");
}

function standin_extract_core($file, $dest)
{
    if (substr($file, -4) === '.zip') standin_extract_zip($file, $dest);
    else standin_extract_tar_gz($file, $dest);
}

function standin_check_version_text($version)
{
    if (!preg_match('/^\d+(\.\d+)*$/', $version)) standin_fail("'$version' is not a WordPress version");
}

// ---------------------------------------------------------------------------------------------
// wp-config.php

function standin_config_file($path)
{
    if (is_file("$path/wp-config.php")) return "$path/wp-config.php";
    $parent = dirname($path);
    if (is_file("$parent/wp-config.php") && !is_file("$parent/wp-settings.php")) return "$parent/wp-config.php";
    return null;
}

function standin_write_file($file, $text)
{
    $temp = $file . '.standin-tmp';
    if (@file_put_contents($temp, $text) === false || !@rename($temp, $file)) {
        @unlink($temp);
        standin_fail("cannot write $file");
    }
}

function standin_salts()
{
    $chars = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#%^&*()-_[]<>+=,.;:/?|~';
    $out = '';
    foreach (array('AUTH_KEY', 'SECURE_AUTH_KEY', 'LOGGED_IN_KEY', 'NONCE_KEY',
                   'AUTH_SALT', 'SECURE_AUTH_SALT', 'LOGGED_IN_SALT', 'NONCE_SALT') as $key) {
        $value = '';
        for ($i = 0; $i < 64; $i++) $value .= $chars[random_int(0, strlen($chars) - 1)];
        $out .= "define( '$key', " . var_export($value, true) . " );\n";
    }
    return $out;
}

// ---------------------------------------------------------------------------------------------
// Commands that do not load WordPress.

function standin_core_download($path, $assoc)
{
    $version = $assoc['version'];
    standin_check_version_text($version);
    $locale = isset($assoc['locale']) ? $assoc['locale'] : 'en_US';
    if (!preg_match('/^[A-Za-z_]+$/', $locale)) standin_fail("'$locale' is not a locale");
    if (!isset($assoc['force']) && is_file("$path/wp-load.php")) {
        standin_fail('WordPress files seem to already be present here.');
    }
    $file = standin_cached_core($version, $locale);
    standin_out("Downloading WordPress $version ($locale)...");
    standin_out("Using cached file '$file'...");
    if (!is_dir($path) && !@mkdir($path, 0755, true)) standin_fail("cannot create $path");
    standin_extract_core($file, $path);
    if (!is_file("$path/wp-load.php")) standin_fail("$file held no WordPress");
    standin_success('WordPress downloaded.');
}

function standin_config_create($path, $assoc)
{
    if (!is_file("$path/wp-settings.php")) standin_fail("no WordPress files in $path; run 'core download' first");
    $file = "$path/wp-config.php";
    if (is_file($file) && !isset($assoc['force'])) standin_fail("The 'wp-config.php' file already exists.");
    $prefix = isset($assoc['dbprefix']) ? $assoc['dbprefix'] : 'wp_';
    if (!preg_match('/^[A-Za-z0-9_]+$/', $prefix)) {
        standin_fail('--dbprefix can only contain numbers, letters, and underscores.');
    }
    $pass = isset($assoc['dbpass']) ? $assoc['dbpass'] : '';
    $host = isset($assoc['dbhost']) ? $assoc['dbhost'] : 'localhost';
    if (!isset($assoc['skip-check'])) {
        if (!function_exists('mysqli_connect')) standin_fail('the mysqli extension is missing');
        $parts = explode(':', $host, 2);
        $link = @mysqli_connect($parts[0], $assoc['dbuser'], $pass, $assoc['dbname'],
                                isset($parts[1]) ? (int) $parts[1] : 3306);
        if (!$link) standin_fail('Database connection error (' . mysqli_connect_errno() . ') ' . mysqli_connect_error());
        mysqli_close($link);
    }
    $text = "<?php\n"
        . "// Written by the WP-CLI stand-in of fennox's end-to-end tests.\n"
        . 'define( \'DB_NAME\', ' . var_export($assoc['dbname'], true) . " );\n"
        . 'define( \'DB_USER\', ' . var_export($assoc['dbuser'], true) . " );\n"
        . 'define( \'DB_PASSWORD\', ' . var_export($pass, true) . " );\n"
        . 'define( \'DB_HOST\', ' . var_export($host, true) . " );\n"
        . "define( 'DB_CHARSET', 'utf8' );\n"
        . "define( 'DB_COLLATE', '' );\n"
        . (isset($assoc['skip-salts']) ? '' : standin_salts())
        . '$table_prefix = ' . var_export($prefix, true) . ";\n"
        . "\n/* That's all, stop editing! Happy publishing. */\n\n"
        . "if ( ! defined( 'ABSPATH' ) ) {\n\tdefine( 'ABSPATH', __DIR__ . '/' );\n}\n\n"
        . "require_once ABSPATH . 'wp-settings.php';\n";
    standin_write_file($file, $text);
    standin_success("Generated 'wp-config.php' file.");
}

function standin_config_set($path, $args, $assoc)
{
    list($name, $value) = $args;
    $type = isset($assoc['type']) ? $assoc['type'] : 'all';
    if (!in_array($type, array('constant', 'variable', 'all'), true)) standin_fail("--type must be constant, variable or all");
    if (!preg_match('/^[A-Za-z_][A-Za-z0-9_]*$/', $name)) standin_fail("'$name' is not a constant or variable name");
    $file = standin_config_file($path);
    if ($file === null) standin_fail("'wp-config.php' not found.");
    $text = (string) file_get_contents($file);
    $literal = isset($assoc['raw']) ? $value : var_export($value, true);
    if (isset($assoc['raw'])) {
        // A raw value is PHP source; it must be one complete expression.
        $probe = @token_get_all("<?php return $literal;");
        if (!is_array($probe) || trim($literal) === '' || strpbrk($literal, ";\n") !== false) {
            standin_fail("--raw value '$value' is not one PHP expression");
        }
    }
    $quoted = preg_quote($name, '/');
    $constant = '/^([ \t]*)define\s*\(\s*([\'"])' . $quoted . '\2\s*,.*?\)\s*;[^\n]*$/m';
    $variable = '/^([ \t]*)\$' . $quoted . '\s*=.*?;[^\n]*$/m';
    $use_variable = $type === 'variable' || ($type === 'all' && preg_match($variable, $text) && !preg_match($constant, $text));
    $pattern = $use_variable ? $variable : $constant;
    $line = $use_variable ? '$' . $name . ' = ' . $literal . ';' : "define( '$name', $literal );";
    $kind = $use_variable ? 'variable' : 'constant';
    if (preg_match($pattern, $text)) {
        $text = preg_replace_callback($pattern, function ($m) use ($line) { return $m[1] . $line; }, $text, 1);
        $verb = 'Updated';
    } else {
        $anchors = array("/^.*That's all, stop editing!.*$/m", "/^\s*if\s*\(\s*!\s*defined\s*\(\s*'ABSPATH'.*$/m",
                         "/^\s*require_once\s*\(?\s*ABSPATH.*$/m");
        $at = false;
        foreach ($anchors as $anchor) {
            if (preg_match($anchor, $text, $m, PREG_OFFSET_CAPTURE)) { $at = $m[0][1]; break; }
        }
        if ($at === false) standin_fail("no place to add '$name' in $file");
        $text = substr($text, 0, $at) . $line . "\n" . substr($text, $at);
        $verb = 'Added';
    }
    standin_write_file($file, $text);
    $shown = isset($assoc['raw']) ? "the raw value '$value'" : "the value '$value'";
    standin_success("$verb the $kind '$name' in the 'wp-config.php' file with $shown.");
}

function standin_installed_version($path)
{
    $text = @file_get_contents("$path/wp-includes/version.php");
    if ($text !== false && preg_match('/^\$wp_version\s*=\s*\'([^\']+)\'/m', $text, $m)) return $m[1];
    standin_fail("This does not seem to be a WordPress installation: $path");
}

function standin_copy_tree($from, $to, $skip)
{
    $entries = @scandir($from);
    if ($entries === false) standin_fail("cannot read $from");
    if (!is_dir($to) && !@mkdir($to, 0755, true)) standin_fail("cannot create $to");
    foreach ($entries as $entry) {
        if ($entry === '.' || $entry === '..' || in_array($entry, $skip, true)) continue;
        if (is_dir("$from/$entry")) standin_copy_tree("$from/$entry", "$to/$entry", array());
        elseif (!@copy("$from/$entry", "$to/$entry")) standin_fail("cannot write $to/$entry");
    }
}

function standin_remove_tree($dir)
{
    if (!is_dir($dir) || is_link($dir)) { @unlink($dir); return; }
    foreach ((array) @scandir($dir) as $entry) {
        if ($entry !== '.' && $entry !== '..') standin_remove_tree("$dir/$entry");
    }
    @rmdir($dir);
}

function standin_core_update($path, $assoc)
{
    $version = $assoc['version'];
    standin_check_version_text($version);
    $current = standin_installed_version($path);
    if (version_compare($current, $version, '==') && !isset($assoc['force'])) {
        standin_success('WordPress is up to date.');
        return;
    }
    if (version_compare($current, $version, '>') && !isset($assoc['force'])) {
        standin_fail("$version is older than the installed $current; use --force to downgrade");
    }
    $file = standin_cached_core($version, 'en_US');
    standin_out("Updating to version $version (en_US)...");
    standin_out("Using cached file '$file'...");
    $temp = rtrim(sys_get_temp_dir(), '/') . '/wp-cli-standin-' . getmypid() . '-' . bin2hex(random_bytes(4));
    if (!@mkdir($temp, 0700)) standin_fail("cannot create $temp");
    standin_extract_core($file, $temp);
    // The core files are replaced; the site's content folder is left as it is.
    standin_copy_tree($temp, $path, array('wp-content'));
    standin_remove_tree($temp);
    standin_success('WordPress updated successfully.');
}

// ---------------------------------------------------------------------------------------------
// Loading WordPress.

// The request WordPress sees: the site URL's host, path and scheme, as a browser would send it.
function standin_set_url($url, $path)
{
    $parts = parse_url($url);
    if ($parts === false || !isset($parts['host'])) standin_fail("'$url' is not a URL");
    $host = $parts['host'] . (isset($parts['port']) ? ':' . $parts['port'] : '');
    $uri = isset($parts['path']) ? rtrim($parts['path'], '/') : '';
    $_SERVER['HTTP_HOST'] = $host;
    $_SERVER['SERVER_NAME'] = $parts['host'];
    $_SERVER['SERVER_PORT'] = isset($parts['port']) ? (string) $parts['port'] : (isset($parts['scheme']) && $parts['scheme'] === 'https' ? '443' : '80');
    $_SERVER['REQUEST_URI'] = $uri . '/';
    $_SERVER['PHP_SELF'] = $_SERVER['SCRIPT_NAME'] = $uri . '/index.php';
    $_SERVER['SCRIPT_FILENAME'] = $path . '/index.php';
    if (isset($parts['scheme']) && $parts['scheme'] === 'https') $_SERVER['HTTPS'] = 'on';
    else unset($_SERVER['HTTPS']);
}

function standin_wp_die($message, $title = '', $args = array())
{
    if (is_object($message) && method_exists($message, 'get_error_message')) $message = $message->get_error_message();
    $text = trim(html_entity_decode(strip_tags((string) $message), ENT_QUOTES));
    standin_fail($text === '' ? 'WordPress stopped' : $text);
}
function standin_die_handler() { return 'standin_wp_die'; }

// Hooks WordPress finds in place when its plugin API starts.
function standin_preset_hook($hook, $callback, $priority = 10, $accepted = 1)
{
    $GLOBALS['wp_filter'][$hook][$priority][] = array('function' => $callback, 'accepted_args' => $accepted);
}
function standin_no_plugins() { return array(); }
function standin_no_theme_dir() { return ''; }
function standin_plugins_loaded()
{
    remove_filter('option_active_plugins', 'standin_no_plugins');
    remove_filter('site_option_active_sitewide_plugins', 'standin_no_plugins');
}

// A WordPress that stops during loading (not installed, unreachable database) fails the command.
function standin_load_guard()
{
    if (!empty($GLOBALS['standin_failed']) || !empty($GLOBALS['standin_loaded'])) return;
    $output = '';
    while (ob_get_level() > 0) $output = ob_get_clean() . $output;
    $output = trim(strip_tags($output));
    fwrite(STDERR, 'Error: WordPress did not load' . ($output === '' ? ' (is it installed?)' : ": $output") . "\n");
    exit(1);
}

$standin_load = $standin_spec['load'];
if ($standin_load !== 'none') {
    if (standin_config_file($standin_path) === null) standin_fail("'wp-config.php' not found in $standin_path.");
    if (!is_file("$standin_path/wp-load.php")) standin_fail("This does not seem to be a WordPress installation: $standin_path");
    $standin_url = isset($standin_assoc['url']) ? $standin_assoc['url']
                 : (isset($standin_global['url']) ? $standin_global['url'] : 'http://localhost');
    standin_set_url($standin_url, $standin_path);
    $_SERVER['REQUEST_METHOD'] = 'GET';
    $_SERVER['REMOTE_ADDR'] = '127.0.0.1';
    $_SERVER['SERVER_PROTOCOL'] = 'HTTP/1.1';

    $GLOBALS['wp_filter'] = array();
    foreach (array('wp_die_handler', 'wp_die_ajax_handler', 'wp_die_json_handler', 'wp_die_jsonp_handler',
                   'wp_die_xmlrpc_handler', 'wp_die_xml_handler') as $hook) {
        standin_preset_hook($hook, 'standin_die_handler', 10, 0);
    }
    if (isset($standin_global['skip-plugins'])) {
        // mu-plugins still load, as with WP-CLI; the active plugins do not.
        standin_preset_hook('option_active_plugins', 'standin_no_plugins', 10, 0);
        standin_preset_hook('site_option_active_sitewide_plugins', 'standin_no_plugins', 10, 0);
        standin_preset_hook('plugins_loaded', 'standin_plugins_loaded', -99999, 0);
    }
    if (isset($standin_global['skip-themes'])) {
        // The theme's functions.php is found through these two folders; pointing them nowhere
        // keeps it from loading. Theme data and the theme options stay as they are.
        standin_preset_hook('template_directory', 'standin_no_theme_dir', 10, 0);
        standin_preset_hook('stylesheet_directory', 'standin_no_theme_dir', 10, 0);
    }
    if ($standin_load === 'installing') define('WP_INSTALLING', true);

    $GLOBALS['standin_loaded'] = false;
    register_shutdown_function('standin_load_guard');
    chdir($standin_path);
    ob_start();
    require $standin_path . '/wp-load.php';
    $standin_noise = ob_get_clean();
    $GLOBALS['standin_loaded'] = true;
    if (trim($standin_noise) !== '') fwrite(STDERR, $standin_noise);
    if ($standin_load === 'installed' && !is_blog_installed()) {
        standin_fail("The site you have requested is not installed. Run 'core install' first.");
    }
}

// ---------------------------------------------------------------------------------------------
// Commands that run inside WordPress.

function standin_core_install($path, $assoc)
{
    require_once ABSPATH . 'wp-admin/includes/upgrade.php';
    if (is_blog_installed()) {
        standin_warn('WordPress is already installed.');
        return;
    }
    $user = $assoc['admin_user'];
    if ($user === '' || $user !== sanitize_user($user, true)) standin_fail("'$user' is not a valid administrator login");
    if (!is_email($assoc['admin_email'])) standin_fail("'{$assoc['admin_email']}' is not a valid e-mail address");
    if ($assoc['admin_password'] === '') standin_fail('--admin_password is empty');
    $result = wp_install($assoc['title'], $user, $assoc['admin_email'], true, '', wp_slash($assoc['admin_password']));
    if (is_wp_error($result)) standin_fail('Installation failed (' . $result->get_error_message() . ')');
    $url = untrailingslashit($assoc['url']);
    update_option('siteurl', $url);
    update_option('home', $url);
    standin_success('WordPress installed successfully.');
}

function standin_option_update($args)
{
    list($key, $value) = $args;
    if (get_option($key) === $value) {
        standin_success("Value passed for '$key' option is unchanged.");
        return;
    }
    if (!update_option($key, $value) && get_option($key) !== sanitize_option($key, $value)) {
        standin_fail("Could not update option '$key'.");
    }
    standin_success("Updated '$key' option.");
}

function standin_csv_field($value)
{
    $value = (string) $value;
    if (strpbrk($value, ",\"\r\n") === false) return $value;
    return '"' . str_replace('"', '""', $value) . '"';
}

function standin_user_list($assoc)
{
    $format = isset($assoc['format']) ? $assoc['format'] : 'csv';
    if ($format !== 'csv') standin_fail("the stand-in lists users as --format=csv only, not '$format'");
    $query = array('orderby' => 'login', 'order' => 'ASC');
    if (isset($assoc['role'])) $query['role'] = $assoc['role'];
    $fields = array('ID', 'user_login', 'display_name', 'user_email', 'user_registered');
    if (isset($assoc['field'])) {
        if (!in_array($assoc['field'], $fields, true)) standin_fail("unknown user field '{$assoc['field']}'");
        // One value per line, as WP-CLI prints a single field.
        foreach (get_users($query) as $user) standin_out((string) $user->{$assoc['field']});
        return;
    }
    standin_out(implode(',', $fields));
    foreach (get_users($query) as $user) {
        $row = array();
        foreach ($fields as $field) $row[] = standin_csv_field($user->$field);
        standin_out(implode(',', $row));
    }
}

// The code runs in its own function scope, as under WP-CLI; the words after it are $args.
function standin_eval($__code, $args)
{
    eval($__code);
}

function standin_core_update_db()
{
    global $wp_db_version;
    require_once ABSPATH . 'wp-admin/includes/upgrade.php';
    $before = (int) get_option('db_version');
    if ($before === (int) $wp_db_version) {
        standin_success("WordPress database already at latest db version $wp_db_version.");
        return;
    }
    wp_upgrade();
    standin_success("WordPress database upgraded successfully from db version $before to $wp_db_version.");
}

function standin_theme_list($assoc)
{
    $fields = array('name', 'status', 'version', 'title');
    $field = isset($assoc['field']) ? $assoc['field'] : null;
    if ($field !== null && !in_array($field, $fields, true)) standin_fail("unknown theme field '$field'");
    if (isset($assoc['status']) && !in_array($assoc['status'], array('active', 'parent', 'inactive'), true)) {
        standin_fail("unknown theme status '{$assoc['status']}'");
    }
    if ($field === null) standin_out(implode(',', $fields));
    $themes = wp_get_themes();
    ksort($themes);
    foreach ($themes as $slug => $theme) {
        $status = $slug === get_stylesheet() ? 'active' : ($slug === get_template() ? 'parent' : 'inactive');
        if (isset($assoc['status']) && $assoc['status'] !== $status) continue;
        $row = array('name' => $slug, 'status' => $status, 'version' => $theme->get('Version'), 'title' => $theme->get('Name'));
        if ($field !== null) standin_out((string) $row[$field]);
        else standin_out(implode(',', array_map('standin_csv_field', $row)));
    }
}

function standin_theme_activate($args)
{
    $name = $args[0];
    $theme = wp_get_theme($name);
    if (!$theme->exists()) standin_fail("The '$name' theme could not be found.");
    if (get_stylesheet() === $theme->get_stylesheet()) {
        standin_warn("The '" . $theme->get('Name') . "' theme is already active.");
        return;
    }
    if ($theme->errors()) standin_fail($theme->errors()->get_error_message());
    switch_theme($theme->get_stylesheet());
    if (get_stylesheet() !== $theme->get_stylesheet()) standin_fail("Could not switch to the '$name' theme.");
    standin_success("Switched to '" . $theme->get('Name') . "' theme.");
}

// Replaces inside a value, looking into serialized arrays and plain objects; counts replacements.
// $regex: FROM is a PCRE pattern without delimiters, wrapped in chr(1) as WP-CLI does, and TO a
// preg_replace replacement; else both are plain texts.
function standin_replace_deep($value, $from, $to, $regex, &$count)
{
    if (is_string($value) && is_serialized($value)) {
        $data = PHP_VERSION_ID >= 70000 ? @unserialize($value, array('allowed_classes' => false)) : @unserialize($value);
        if ($data !== false || $value === 'b:0;') {
            $before = $count;
            $data = standin_replace_deep($data, $from, $to, $regex, $count);
            return $count === $before ? $value : serialize($data);
        }
    }
    if (is_string($value)) {
        if ($regex) {
            $n = 0;
            $result = preg_replace(chr(1) . $from . chr(1), $to, $value, -1, $n);
            if ($result === null) standin_fail('The provided regular expression threw a PCRE error - ' . preg_last_error());
            $count += $n;
            return $result;
        }
        $n = substr_count($value, $from);
        if ($n === 0) return $value;
        $count += $n;
        return str_replace($from, $to, $value);
    }
    if (is_array($value)) {
        foreach ($value as $k => $v) $value[$k] = standin_replace_deep($v, $from, $to, $regex, $count);
        return $value;
    }
    if ($value instanceof stdClass) {
        foreach (get_object_vars($value) as $k => $v) $value->$k = standin_replace_deep($v, $from, $to, $regex, $count);
    }
    return $value;
}

function standin_identifier($name) { return '`' . str_replace('`', '``', $name) . '`'; }

function standin_search_replace($args, $assoc)
{
    global $wpdb;
    list($from, $to) = $args;
    if ($from === '') standin_fail('the text to search for is empty');
    $regex = isset($assoc['regex']);
    if ($regex && @preg_match(chr(1) . $from . chr(1), '') === false) {
        standin_fail("The regex pattern '$from' with default delimiter 'chr(1)' and no flags fails.");
    }
    $skip = isset($assoc['skip-columns']) ? array_filter(explode(',', $assoc['skip-columns'])) : array();
    // As WP-CLI: an empty list names no column, and then every column is looked at.
    $include = isset($assoc['include-columns']) ? array_filter(explode(',', $assoc['include-columns'])) : array();
    if (isset($assoc['all-tables-with-prefix'])) {
        $tables = $wpdb->get_col($wpdb->prepare('SHOW TABLES LIKE %s', $wpdb->esc_like($wpdb->base_prefix) . '%'));
    } else {
        $tables = array_values($wpdb->tables('all', true));
    }
    $total = 0;
    foreach ($tables as $table) {
        $columns = $wpdb->get_results('DESCRIBE ' . standin_identifier($table));
        $keys = array();
        foreach ($columns as $column) if ($column->Key === 'PRI') $keys[] = $column->Field;
        if (!$keys) { standin_warn("$table has no primary key; skipped"); continue; }
        foreach ($columns as $column) {
            if (in_array($column->Field, $skip, true) || in_array($column->Field, $keys, true)) continue;
            if ($include && !in_array($column->Field, $include, true)) continue;
            $select = implode(', ', array_map('standin_identifier', $keys)) . ', ' . standin_identifier($column->Field);
            // A pattern has no text to look for: every row is read, as WP-CLI does.
            $query = 'SELECT ' . $select . ' FROM ' . standin_identifier($table);
            if (!$regex) {
                $query = $wpdb->prepare($query . ' WHERE ' . standin_identifier($column->Field) . ' LIKE %s',
                                        '%' . $wpdb->esc_like($from) . '%');
            }
            $rows = $wpdb->get_results($query, ARRAY_A);
            $count = 0;
            foreach ($rows as $row) {
                $before = $count;
                if ($row[$column->Field] === null) continue;
                $value = standin_replace_deep($row[$column->Field], $from, $to, $regex, $count);
                if ($count === $before) continue;
                $where = array();
                foreach ($keys as $key) $where[$key] = $row[$key];
                if ($wpdb->update($table, array($column->Field => $value), $where) === false) {
                    standin_fail("could not update $table.{$column->Field}: " . $wpdb->last_error);
                }
            }
            if ($count > 0) standin_out("$table\t{$column->Field}\t$count");
            $total += $count;
        }
    }
    standin_success("Made $total replacements.");
}

// ---------------------------------------------------------------------------------------------

try {
    switch ($standin_name) {
        case 'core download': standin_core_download($standin_path, $standin_assoc); break;
        case 'config create': standin_config_create($standin_path, $standin_assoc); break;
        case 'config set': standin_config_set($standin_path, $standin_args, $standin_assoc); break;
        case 'core update': standin_core_update($standin_path, $standin_assoc); break;
        case 'core install': standin_core_install($standin_path, $standin_assoc); break;
        case 'option update': standin_option_update($standin_args); break;
        case 'user list': standin_user_list($standin_assoc); break;
        case 'eval': standin_eval($standin_args[0], array_slice($standin_args, 1)); break;
        case 'core update-db': standin_core_update_db(); break;
        case 'theme list': standin_theme_list($standin_assoc); break;
        case 'theme activate': standin_theme_activate($standin_args); break;
        case 'search-replace': standin_search_replace($standin_args, $standin_assoc); break;
    }
} catch (Exception $e) {
    standin_fail(get_class($e) . ': ' . $e->getMessage());
} catch (Throwable $e) {
    standin_fail(get_class($e) . ': ' . $e->getMessage());
}
exit(0);
