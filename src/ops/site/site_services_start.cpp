/*
 * Starts a site's services and settles how long they live, asking the store each time instead of
 * relying on the status in the Site passed in. bring_up_services ties the servers to the command
 * unless the site is already recorded running; let_services_outlive_if_running lifts that tie once
 * the caller has stored the new status.
 */
#include "ops/site/site_services_start.hpp"

#include "ops/app_context.hpp"
#include "ops/site/service_inputs.hpp"
#include "services/site_services.hpp"
#include "store/store.hpp"

namespace fennox::ops {

namespace {

bool recorded_running(AppContext& ctx, std::int64_t id) {
    auto site = ctx.store.get_site(id);
    // The order matters: a failed read and then a missing record are ruled out before the status
    // is read.
    return site && *site && (*site)->status == SiteStatus::Running;
}

}  // namespace

bool servers_end_with_command(AppContext& ctx, const Site& site) { return !recorded_running(ctx, site.id); }

std::expected<void, AppError> bring_up_services(AppContext& ctx, const Site& site, const services::SiteRuntimeEnv& env,
                                                const services::SiteRuntimePlan& plan) {
    if (auto started = services::start_site_services(env, ctx.supervisor, plan, servers_end_with_command(ctx, site));
        !started) {
        return std::unexpected(services::to_app_error(started.error()));
    }
    return {};
}

void let_services_outlive_if_running(AppContext& ctx, const Site& site) {
    if (!recorded_running(ctx, site.id)) return;
    // Only the name is needed to find the jobs: a record that yields no env started none.
    if (auto env = site_runtime_env(ctx, site)) services::let_site_services_outlive(*env, ctx.supervisor);
}

}  // namespace fennox::ops
