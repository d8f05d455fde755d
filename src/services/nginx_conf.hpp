#pragma once
#include <string>

#include "services/site_runtime.hpp"

namespace fennox::services {

// The site's nginx configuration (site_dir/conf/nginx/site.conf), run with the site folder as
// prefix. Proxy mode forwards every request to PHP's built-in server; FastCGI mode serves files
// from site_dir/app itself (with their MIME types) and passes PHP scripts to php-cgi.
// Every path nginx writes (pid, logs, temporary files) lies inside the site folder.
std::string render_nginx_conf(const SiteRuntimeEnv& env);

}  // namespace fennox::services
