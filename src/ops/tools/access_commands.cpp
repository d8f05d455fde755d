#include "ops/tools/access_commands.hpp"

#include "access/front_proxy.hpp"
#include "access/site_access.hpp"
#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/entrance/lock_if_free.hpp"
#include "ops/entrance/site_entry.hpp"
#include "ops/log_target.hpp"
#include "ops/site/site_access.hpp"
#include "ops/site/status_now.hpp"

namespace fennox::ops {

namespace {

// The site with its status as it is now: a site stored as running whose services are gone is not
// started, and the report says so.
Site as_now(AppContext& ctx, const Site& site) {
    Site now = site;
    now.status = site_now(ctx, site).status;
    return now;
}

}  // namespace

std::expected<access::AccessReport, AppError> site_access_report(AppContext& ctx, const SiteEntry& entry) {
    const Site now = as_now(ctx, entry.site());
    const Site* site = &now;
    auto report = access::access_report(ctx.paths, *site, ctx.router);
    if (!report.started || report.front_proxy || report.proxy_needs_permission) return report;

    LockIfFree lock(ctx.paths);
    if (!lock.held()) {
        log::info(log_target, "front proxy left alone: another command holds the lock", {{"reason", lock.reason()}});
        return report;
    }
    auto scope = access_scope(ctx);
    // Its warnings are not shown; the report made afterwards says what the attempt achieved (a site
    // left out of the routes for a bad stored value warns, yet the others are served).
    (void)access::ensure_front_proxy(scope, false, site->name);
    return access::access_report(ctx.paths, *site, ctx.router);
}

std::expected<AccessRepair, AppError> fix_site_access(AppContext& ctx, const SiteEntry& entry) {
    const Site now = as_now(ctx, entry.site());
    const Site* site = &now;
    std::vector<std::string> repair;
    if (access::hosts_entry_missing(ctx.paths, *site)) {
        // A name that another account's line holds is the report's to say, with what the user can do: the repair
        // has nothing to add.
        if (auto added = access::ensure_hosts_entry(ctx.paths, *site); !added && !added.error().taken_by) {
            repair.push_back("hosts file: " + added.error().error.display());
        }
    }
    auto scope = access_scope(ctx);
    auto proxy = access::ensure_front_proxy(scope, true, site->name);
    repair.insert(repair.end(), proxy.begin(), proxy.end());

    // What the repair could not do stays said even when the site answers anyway (a hosts entry the
    // helper could not write while another line resolves the name, a certificate issued anew).
    // The repair's own warnings say what to run where it failed; the report must not send the user
    // back to this very command.
    const auto report = access::access_report(ctx.paths, *site, ctx.router, access::ReportFor::Repair);
    AccessRepair result{report.reachable, std::move(repair)};
    result.warnings.insert(result.warnings.end(), report.problems.begin(), report.problems.end());
    return result;
}

}  // namespace fennox::ops
