/*
 * Joins the site operations to the access functions: a call takes what it needs from AppContext,
 * either as a freshly built AccessScope or as single members, and passes the answer back as plain
 * strings. Nothing is kept here between calls. The front proxy refresh and the removal of hosts
 * entries also log their warnings, so a caller that logged the returned list would record them
 * twice.
 */
#include "ops/site/site_access.hpp"

#include <fmt/format.h>

#include "access/access_report.hpp"
#include "access/access_scope.hpp"
#include "access/front_proxy.hpp"
#include "access/link_advice.hpp"
#include "access/site_access.hpp"
#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/log_target.hpp"

namespace fennox::ops {

access::AccessScope access_scope(AppContext& ctx) {
    return access::AccessScope{ctx.store, ctx.router, ctx.paths, ctx.config, ctx.ca_dir, ctx.ca};
}

std::vector<std::string> ensure_site_access(AppContext& ctx, const Site& site) {
    auto scope = access_scope(ctx);
    return access::ensure_site_access(scope, site);
}

std::string local_address_unless_served(const AppContext& ctx, const Site& site) {
    if (access::served_at_domain(site, ctx.router)) return {};
    return access::backend_address(site.http_port);
}

std::vector<std::string> link_warnings(const AppContext& ctx, const Site& site) {
    // The optional becomes a list of one or none, so a caller can append it to other warnings
    // without a special case.
    if (auto warning = access::link_warning(ctx.paths, site, ctx.router)) return {std::move(*warning)};
    return {};
}

std::vector<std::string> ensure_front_proxy_logged(AppContext& ctx) {
    auto scope = access_scope(ctx);
    auto warnings = access::ensure_front_proxy(scope, false);
    for (const auto& warning : warnings) log::warn(log_target, "router: " + warning);
    return warnings;
}

std::vector<std::string> remove_hosts_entries(AppContext& ctx, const Site& site) {
    std::vector<std::string> warnings;
    // Each entry that failed gives one log line and one warning; with no failures the loop does
    // not run and the list stays empty.
    for (const auto& failed : access::remove_hosts_entries(ctx.paths, site.id, site.domain)) {
        log::warn(log_target, "the site's hosts entries were not removed",
                  {{"site_id", std::to_string(site.id)}, {"error", failed.display()}});
        warnings.push_back(fmt::format("{} stays in the hosts file \u2014 {}", site.domain, failed.display()));
    }
    return warnings;
}

}  // namespace fennox::ops
