#pragma once
// ops/site: the life of a site. Create (record, names, runtimes, service inputs), start and stop,
// delete, list and login, and the hosts entry and route a site needs; the other rooms build on
// these. Uses ops/ (context, site view, the entrance's SiteEntry) and the areas below ops.
//
// Starting and stopping a stored site: the commands `start` and `stop` take the site from the
// entrance; the switches and the import start and stop a site they hold already by its id.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "ops/site_view.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

// The site's services started from its plan and env (what an earlier run left is replaced), ending
// with the command while the site is not recorded running (bring_up_services). A failure stops
// them again and is Service with the services' text.
std::expected<void, AppError> start_site_services(AppContext& ctx, const Site& site);

// The services a site needs to serve, by the stems of their pid files: "mariadb", "php", and
// "nginx" or "apache".
std::vector<std::string> serving_services(const Site& site);

// Whether the site's database, PHP and web server all run, as their pid files name them (a site
// stored as running may have lost them, after a restart of the machine or a killed process).
bool site_services_live(const AppContext& ctx, const Site& site);

// "Starting", the start recorded in the site folder (LifecycleJournalScope), status "starting",
// the runtimes installed and tested, the services started (what an earlier run left is replaced)
// to end with the command until the status "running" is stored (a start killed before leaves
// nothing running), then let outlive it, site access ensured. A runtime or services failure sets "error" and leaves
// nothing of the site running (end_site_processes). A site whose create ended before WordPress was
// installed is refused (Provision, wordpress_pending_text), what its create left running ends, and
// it is recorded "stopped". Returns the view
// with the installed WordPress version and the access warnings.
std::expected<SiteView, AppError> start_site(AppContext& ctx, std::int64_t id);

// The command `start`: start_site of the site the entrance handed over.
std::expected<SiteView, AppError> start_site(AppContext& ctx, const SiteEntry& entry);

// "Stopping", the stop recorded in the site folder (LifecycleJournalScope), the site's processes
// ended wherever they are found (end_site_processes: this run's jobs, the pid files, the site's
// ports), status "stopped", the front proxy refreshed with its warnings only logged. Returns the
// view; its one warning names the ports of the site (the mail catcher's among them when it has
// one) on which another program still listens, with each holder, since the next start would fail
// on them. When a process of the site cannot be ended, the error is Service naming what still
// runs, and the status is not changed.
std::expected<SiteView, AppError> stop_site(AppContext& ctx, std::int64_t id);

// The command `stop`: stop_site of the site the entrance handed over.
std::expected<SiteView, AppError> stop_site(AppContext& ctx, const SiteEntry& entry);

}  // namespace fennox::ops
