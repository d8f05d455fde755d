/*
 * Reports whether a site can be reached and tries to mend what stands in the way. The report
 * brings up the front proxy only under the instance lock and falls back to its first reading when
 * it cannot. The repair also adds a missing hosts entry, then takes a fresh report to decide what
 * to tell the caller.
 */
#include "ops/access_commands.hpp"

#include "access/front_proxy.hpp"
#include "access/hosts_check.hpp"
#include "access/site_access.hpp"
#include "app/instance_lock.hpp"
#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/log_target.hpp"
#include "ops/site_access.hpp"
#include "ops/site_entrance.hpp"

namespace fennox::ops {

std::expected<access::AccessReport, AppError> site_access_report(AppContext& ctx, const SiteEntry& entry) {
    const Site* site = &entry.site();
    auto report = access::access_report(*site);
    // In these cases there is nothing to start here, so the lock is not taken.
    if (!report.started || report.front_proxy || report.proxy_needs_permission) return report;

    auto lock = InstanceLock::acquire(ctx.paths);
    // A lock that cannot be taken is logged and is not an error: the caller still gets the first
    // report.
    if (!lock) {
        log::info(log_target, "front proxy left alone: another command holds the lock", {{"reason", lock.error().message()}});
        return report;
    }
    auto scope = access_scope(ctx);
    const bool clean = access::ensure_front_proxy(scope, false).empty();
    (void)lock->release();
    // The first report was taken before the proxy was set up, so it is read again when no problem
    // came back.
    if (clean) report = access::access_report(*site);
    return report;
}

std::expected<AccessRepair, AppError> fix_site_access(AppContext& ctx, const SiteEntry& entry) {
    const Site* site = &entry.site();
    std::vector<std::string> repair;
    // A failed hosts entry is only noted, so the proxy is still attempted.
    if (!access::hosts_has_entry(site->domain)) {
        if (auto added = access::ensure_hosts_entry(*site); !added) repair.push_back("hosts file: " + added.error().display());
    }
    auto scope = access_scope(ctx);
    auto proxy = access::ensure_front_proxy(scope, true);
    repair.insert(repair.end(), proxy.begin(), proxy.end());

    const auto report = access::access_report(*site);
    AccessRepair result{report.reachable, {}};
    // Failed steps are passed on only if the site is still unreachable, ahead of the report's own
    // problems; otherwise they are dropped.
    if (!report.reachable) {
        result.warnings = std::move(repair);
        result.warnings.insert(result.warnings.end(), report.problems.begin(), report.problems.end());
    }
    return result;
}

}  // namespace fennox::ops
