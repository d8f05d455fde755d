#pragma once
#include <string>

namespace fennox::services {

// The router script that PHP's built-in server runs for every request (document root: site_dir/app).
// It refuses a request path with a ".." segment, runs a directory's index.php or a requested .php
// file, hands other existing files back to the server, and sends everything else to the site's
// index.php; it tells the application HTTPS exactly when `https` is set.
std::string render_router_php(bool https);

}  // namespace fennox::services
