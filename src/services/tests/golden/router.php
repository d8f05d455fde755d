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
unset($_SERVER['HTTPS']);
$_SERVER['HTTP_X_FORWARDED_PROTO'] = 'http';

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
