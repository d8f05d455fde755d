#pragma once
// ops/site: the life of a site. Create (record, names, runtimes, service inputs), start and stop,
// delete, list and login, and the hosts entry and route a site needs; the other rooms build on
// these. Uses ops/ (context, site view, the entrance's SiteEntry) and the areas below ops.
//
// Starting and stopping a stored site: the commands `start` and `stop` take the site from the
// entrance; the switches and the import start and stop a site they hold already by its id.
#include <cstdint>
#include <expected>

#include "app/app_error.hpp"
#include "ops/site_view.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

// The site's services started from its plan and env (what an earlier run left is replaced). A
// failure stops them again and is Service with the services' text.
std::expected<void, AppError> start_site_services(AppContext& ctx, const Site& site);

// Whether the site's database, PHP and web server all run, as their pid files name them (a site
// stored as running may have lost them, after a restart of the machine or a killed process).
bool site_services_live(const AppContext& ctx, const Site& site);

// "Starting", status "starting", the runtimes installed and tested, the services started (what an
// earlier run left is replaced), status "running", site access ensured. A runtime or services
// failure sets "error" and leaves nothing of the site running. A site whose create ended before
// WordPress was installed is refused (Provision, wordpress_pending_text) and recorded "stopped".
// Returns the view with the installed WordPress version and the access warnings.
std::expected<SiteView, AppError> start_site(AppContext& ctx, std::int64_t id);

// The command `start`: start_site of the site the entrance handed over.
std::expected<SiteView, AppError> start_site(AppContext& ctx, const SiteEntry& entry);

// "Stopping", the services stopped (also those an earlier run left, through their pid files),
// status "stopped", the front proxy refreshed with its warnings only logged. Returns the view
// without warnings. When the site's web, PHP or database port still answers after that (a server
// that no pid file names), the error is Service naming each such port and its holder.
std::expected<SiteView, AppError> stop_site(AppContext& ctx, std::int64_t id);

// The command `stop`: stop_site of the site the entrance handed over.
std::expected<SiteView, AppError> stop_site(AppContext& ctx, const SiteEntry& entry);

}  // namespace fennox::ops
