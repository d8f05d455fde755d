<?php
// Fennox router for PHP's built-in server — URL routing plus scheme detection.
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
// A ".." segment would climb out of the document root, and no page of the site needs one:
// refuse it, also percent-encoded.
if (is_string($path) && in_array('..', explode('/', str_replace('\\', '/', rawurldecode($path))), true)) {
    http_response_code(400);
    echo "Bad Request\n";
    return true;
}
$file = __DIR__ . $path;
$_SERVER['HTTPS'] = 'on';
$_SERVER['HTTP_X_FORWARDED_PROTO'] = 'https';
$_SERVER['SERVER_PORT'] = 443;

if ($path !== '/' && file_exists($file)) {
    // A directory has its own front controller — /wp-admin/ is a real directory
    // with a real index.php — and must not fall through to the site's, which
    // would answer every admin URL with the blog's home page.
    if (is_dir($file)) {
        $index = rtrim($file, '/') . '/index.php';
        if (file_exists($index)) {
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
