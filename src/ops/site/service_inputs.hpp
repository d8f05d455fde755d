#pragma once
// The two inputs of the site services for a stored site: what the site is (SiteRuntimeEnv) and
// where its runtime tools are (SiteRuntimePlan). Paths only; nothing is installed or tested here.
#include <cstdint>
#include <expected>

#include "app/app_error.hpp"
#include "runtime/debbundle.hpp"
#include "services/site_runtime.hpp"
#include "store/records.hpp"
#include "store/site_ports.hpp"

namespace fennox::ops {

class AppContext;

// The site's env: name, domain, site folder, PHP, database and web-server texts as stored, the
// site database account as user and password, the PHP layout's extension folder, the HTTP port and
// the ports derived from it (store/site_ports.hpp: PHP, database, SMTP, mail interface), FastCGI
// when the PHP layout has a php-cgi, and the HTTPS flag. Fails (Internal) only for a record that
// breaks the name rule or whose HTTP port is above max_site_http_port.
std::expected<services::SiteRuntimeEnv, AppError> site_runtime_env(const AppContext& ctx, const Site& site);

// The site's plan: the database tools, PHP and the configured nginx from their runtime folders;
// php-cgi and the PHP library path from the PHP layout; the library path of the database runtime
// folder, for either engine; Apache when its bundle is completely installed; Mailpit 1.28.0 when
// its executable exists.
// Fails (Internal) only for a record that breaks the name rule.
std::expected<services::SiteRuntimePlan, AppError> site_runtime_plan(const AppContext& ctx, const Site& site);

struct ServiceInputs {
    services::SiteRuntimeEnv env;
    services::SiteRuntimePlan plan;
};

// The env and the plan of a record (site_runtime_env, site_runtime_plan).
std::expected<ServiceInputs, AppError> service_inputs(const AppContext& ctx, const Site& site);

// The PHP layout of the site's PHP version in its runtime folder.
std::expected<runtime::debbundle::PhpLayout, AppError> site_php_layout(const AppContext& ctx, const Site& site);

// The database runtime folder of a site: MySQL's folder of its version when its engine is MySQL,
// else MariaDB's.
std::expected<std::filesystem::path, AppError> site_db_dir(const AppContext& ctx, const Site& site);

}  // namespace fennox::ops
