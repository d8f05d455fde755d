/*
 * Connects the operations to the access code by packing parts of the application context into the
 * scope it expects. Problems are handled in three ways: ensure_site_access returns its warnings
 * unlogged, ensure_front_proxy_logged logs and returns them, and remove_hosts_entries just logs.
 */
#include "ops/site_access.hpp"

#include "access/access_scope.hpp"
#include "access/front_proxy.hpp"
#include "access/run_helper.hpp"
#include "access/site_access.hpp"
#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/log_target.hpp"

namespace fennox::ops {

access::AccessScope access_scope(AppContext& ctx) {
    return access::AccessScope{ctx.store, ctx.router, ctx.paths, ctx.config, ctx.ca_dir};
}

std::vector<std::string> ensure_site_access(AppContext& ctx, const Site& site) {
    auto scope = access_scope(ctx);
    return access::ensure_site_access(scope, site);
}

std::vector<std::string> ensure_front_proxy_logged(AppContext& ctx) {
    auto scope = access_scope(ctx);
    auto warnings = access::ensure_front_proxy(scope, false);
    for (const auto& warning : warnings) log::warn(log_target, "router: " + warning);
    return warnings;
}

void remove_hosts_entries(std::int64_t site_id) {
    // The entries are chosen by site id, so no host names are passed. A failure goes to the log
    // alone, and the caller cannot tell that entries were left behind.
    auto removed = elevate::run_helper_elevated({"remove-hosts-entry", "--site-id", std::to_string(site_id)});
    if (!removed) {
        log::warn(log_target, "the site's hosts entries were not removed",
                  {{"site_id", std::to_string(site_id)}, {"error", removed.error().display()}});
    }
}

}  // namespace fennox::ops
