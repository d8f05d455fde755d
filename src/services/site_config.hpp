#pragma once
// Writes every configuration file of a site anew from its inputs: conf/nginx/site.conf,
// conf/apache/httpd.conf (when the plan has Apache), conf/php/php.ini, conf/php/xdebug.ini,
// conf/mariadb/my.cnf and app/router.php, and creates the logs, temp and run folders. Nothing is
// read back or merged, so hand edits are overwritten; the same inputs give byte-identical files.
// Each file is written under a new name beside its place and renamed over it, so a link put in its
// place is replaced, not followed.
#include <expected>

#include "services/services_error.hpp"
#include "services/site_runtime.hpp"

namespace fennox::services {

// Checks every text that goes into a generated file or names a path of the site: site name,
// domain, versions, database name and each path written into a configuration. Nothing is written
// when one is refused.
std::expected<void, ServicesError> check_site_inputs(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan);

// check_site_inputs, then the folders and files. The first failing step ends the call with its
// error; folders and files made before it stay.
std::expected<void, ServicesError> write_site_config(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan);

}  // namespace fennox::services
