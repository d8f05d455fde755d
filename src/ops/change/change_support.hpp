#pragma once
// ops/change: the changes of an existing site (PHP, web server, WordPress, database, domain,
// HTTPS), each with its journal and its way out (undo or finish) beside it. What several share is
// here and in journal_file, put_right_support, wp_cli_inputs and wordpress_url. Uses ops/ and
// ops/site; only the entrance (ops/entrance/unfinished_changes) calls the ways out of an unfinished change.
//
// What the changes of a site's settings (database engine, domain, HTTPS) share: the database brought
// up for the change whatever the stored status says, and the restart of a running site on its new
// settings.
#include <expected>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "ops/site/service_inputs.hpp"
#include "services/site_runtime.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// Starts the site's database server (configuration, data folder, provisioning) when it does not
// run, whatever the stored status says: a status can say "running" after the machine restarted,
// and "stopped" while an earlier command left the services running. A database that runs is left
// alone. For a site that the store does not record as running now (servers_end_with_command), the
// server serves the change alone: it ends with the command, a kill of the command or of its whole
// process group included, until the command itself ends it (a stop of the site), and outlives it
// only once the site is recorded running (let_services_outlive_if_running, or the end of the run,
// which lets such a site's services go) or a start of the site's services replaced it. A failure
// is Service with the services' text (and leaves nothing of the site running).
std::expected<void, AppError> ensure_database_live(AppContext& ctx, const Site& site, const ServiceInputs& inputs);

// After fennox replaced PHP code of a site (WordPress core, themes, wp-config.php) while its PHP
// service may run: PHP is started anew when it runs, so the next request runs only the new code.
// Errors: Service with the services' text (PHP is then not running).
std::expected<void, AppError> reload_site_code(AppContext& ctx, const ServiceInputs& inputs);

// The restart of a site on its new settings: the configuration written, the services stopped and
// started, the status "running" and site access ensured, whose warnings it returns. A failed start
// sets the status "error" (a failure of that write is ignored). Errors: Service with the services'
// text, Internal for the status write.
std::expected<std::vector<std::string>, AppError> restart_on_new_settings(AppContext& ctx, const Site& site);

}  // namespace fennox::ops
