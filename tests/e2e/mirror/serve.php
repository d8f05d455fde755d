<?php
// Test code: the request router of the end-to-end download mirror, run by PHP's built-in web server
// ("php -n -S 127.0.0.1:PORT -t MIRROR serve.php"). Every file goes out byte for byte, PHP files
// too (Adminer is a download here, not a page to run); a folder answers with its index.html.
$root = rtrim($_SERVER['DOCUMENT_ROOT'], '/');
$path = rawurldecode((string) parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH));
if ($path === '' || $path[0] !== '/' || strpos($path, "\0") !== false || in_array('..', explode('/', $path), true)) {
    http_response_code(400);
    echo "bad path\n";
    return true;
}
$file = $root . $path;
if (is_dir($file)) $file = rtrim($file, '/') . '/index.html';
if (!is_file($file)) {
    http_response_code(404);
    echo "not found\n";
    return true;
}
header('Content-Type: ' . (substr($file, -5) === '.html' ? 'text/html' : 'application/octet-stream'));
header('Content-Length: ' . filesize($file));
if ($_SERVER['REQUEST_METHOD'] !== 'HEAD') readfile($file);
return true;
