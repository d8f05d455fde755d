<?php
// Fennox router for PHP's built-in server — URL routing plus scheme detection.
// The path as the request wrote it, and as the file system names it: percent-escapes decoded, so
// an upload named with non-ASCII letters or spaces is found.
$rawPath = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
$rawPath = is_string($rawPath) && $rawPath !== '' ? $rawPath : '/';
$path = rawurldecode($rawPath);
// A ".." segment would climb out of the document root, and no page of the site needs one: refuse
// it, however it was written. No file name holds a NUL byte.
if (strpos($path, "\0") !== false || in_array('..', explode('/', str_replace('\\', '/', $path)), true)) {
    http_response_code(400);
    echo "Bad Request\n";
    return true;
}
$file = __DIR__ . $path;
$_SERVER['HTTPS'] = 'on';
$_SERVER['HTTP_X_FORWARDED_PROTO'] = 'https';
$_SERVER['SERVER_PORT'] = 443;

// Behind Apache, a PHP file comes through Apache's handler, after Apache has applied its access
// rules and the site's .htaccess: the path is then the script's own file on disk, and the request
// line the browser sent comes in a header Apache sets. The page runs that script and sees the
// address asked for, as PHP does under Apache.
if (isset($_SERVER['HTTP_X_FENNOX_REQUEST_LINE'])) {
    $requestLine = explode(' ', $_SERVER['HTTP_X_FENNOX_REQUEST_LINE']);
    unset($_SERVER['HTTP_X_FENNOX_REQUEST_LINE']);
    $root = realpath(__DIR__);
    $script = realpath($path);
    if ($script === false || strpos($script, $root . '/') !== 0 || !is_file($script)
        || substr($script, -4) !== '.php' || $script === __FILE__ || !isset($requestLine[1])) {
        http_response_code(404);
        echo "File not found.\n";
        return true;
    }
    $target = $requestLine[1];
    if (substr($target, 0, 1) !== '/') {
        // An absolute-form target: only its path and query are the page's address.
        $query = parse_url($target, PHP_URL_QUERY);
        $target = '/' . ltrim((string) parse_url($target, PHP_URL_PATH), '/') . (is_string($query) ? '?' . $query : '');
    }
    $rel = substr($script, strlen($root));
    $_SERVER['REQUEST_URI'] = $target;
    $_SERVER['SCRIPT_FILENAME'] = $script;
    $_SERVER['SCRIPT_NAME'] = $rel;
    $_SERVER['PHP_SELF'] = $rel;
    chdir(dirname($script));
    require $script;
    return true;
}

// The router itself is no page: running it from itself would never end.
if ($path !== '/' && file_exists($file) && realpath($file) !== __FILE__) {
    // A directory has its own front controller — /wp-admin/ is a real directory
    // with a real index.php — and must not fall through to the site's, which
    // would answer every admin URL with the blog's home page.
    if (is_dir($file)) {
        $index = rtrim($file, '/') . '/index.php';
        if (file_exists($index)) {
            // Without its slash the folder's pages would resolve their relative links against
            // the parent: send the browser to the slash form. The location names the path only,
            // since the browser reaches the site through the front proxy, under another host,
            // port and scheme than this server's.
            if (substr($path, -1) !== '/') {
                $query = parse_url($_SERVER['REQUEST_URI'], PHP_URL_QUERY);
                // One leading slash: "//host" or a backslash form would name another site.
                $location = '/' . ltrim($rawPath, '/\\') . '/';
                header('Location: ' . $location . (is_string($query) ? '?' . $query : ''), true, 301);
                return true;
            }
            $rel = rtrim($path, '/') . '/index.php';
            $_SERVER['SCRIPT_FILENAME'] = $index;
            $_SERVER['SCRIPT_NAME'] = $rel;
            $_SERVER['PHP_SELF'] = $rel;
            chdir(dirname($index));
            require $index;
            return true;
        }
    } else if (substr($file, -4) === '.php') {
        $_SERVER['SCRIPT_FILENAME'] = $file;
        $_SERVER['SCRIPT_NAME'] = $path;
        $_SERVER['PHP_SELF'] = $path;
        chdir(dirname($file));
        require $file;
        return true;
    } else {
        return false; // static asset: let the built-in server serve it
    }
}

$_SERVER['SCRIPT_FILENAME'] = __DIR__ . '/index.php';
$_SERVER['SCRIPT_NAME'] = '/index.php';
$_SERVER['PHP_SELF'] = '/index.php';
chdir(__DIR__);
require __DIR__ . '/index.php';
