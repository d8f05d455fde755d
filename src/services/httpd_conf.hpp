#pragma once
#include <string>

#include "services/site_runtime.hpp"

namespace fennox::services {

// The site's Apache configuration (site_dir/conf/apache/httpd.conf). Loads each known module whose
// file is in the install's modules folder (tested at every call); every directive of an optional
// module sits in its <IfModule> block. Proxy mode forwards PHP and unknown paths to PHP's
// built-in server; FastCGI mode hands .php files to php-cgi and unknown paths to /index.php.
std::string render_httpd_conf(const SiteRuntimeEnv& env, const ApacheInstall& apache);

}  // namespace fennox::services
