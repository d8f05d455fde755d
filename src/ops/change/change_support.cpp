/*
 * Brings a site's services in line with a change to it: the database alone, PHP alone, or
 * everything after the configuration is rewritten. The first two act on inputs the caller already
 * holds and write no status themselves. The full restart gathers its own inputs from the site
 * record it is given, and records how the start went.
 */
#include "ops/site/site_processes.hpp"
#include "ops/change/change_support.hpp"

#include "ops/app_context.hpp"
#include "ops/site/site_access.hpp"
#include "ops/site/site_services_start.hpp"
#include "services/site_config.hpp"
#include "services/site_services.hpp"
#include "store/store.hpp"

namespace fennox::ops {

std::expected<void, AppError> ensure_database_live(AppContext& ctx, const Site& site, const ServiceInputs& inputs) {
    if (services::site_database_live(inputs.env, ctx.supervisor)) return {};
    if (auto started = services::start_site_database(inputs.env, ctx.supervisor, inputs.plan,
                                                     servers_end_with_command(ctx, site));
        !started) {
        return std::unexpected(services::to_app_error(started.error()));
    }
    return {};
}

std::expected<void, AppError> reload_site_code(AppContext& ctx, const ServiceInputs& inputs) {
    if (auto restarted = services::restart_site_php(inputs.env, ctx.supervisor, inputs.plan); !restarted) {
        return std::unexpected(services::to_app_error(restarted.error()));
    }
    return {};
}

std::expected<std::vector<std::string>, AppError> restart_on_new_settings(AppContext& ctx, const Site& site) {
    auto inputs = service_inputs(ctx, site);
    if (!inputs) return std::unexpected(inputs.error());
    // Written while the old processes still run: a failure here, or in the inputs above, returns
    // before anything is stopped and with the stored status untouched.
    if (auto written = services::write_site_config(inputs->env, inputs->plan); !written) {
        return std::unexpected(services::to_app_error(written.error()));
    }
    (void)end_site_processes(ctx, site, inputs->env);
    if (auto started = bring_up_services(ctx, site, inputs->env, inputs->plan); !started) {
        (void)ctx.store.update_status(site.id, SiteStatus::Error);
        return std::unexpected(started.error());
    }
    // Recorded only after every service came up; site access follows, and its problems come back
    // as warnings, not as an error.
    if (auto updated = ctx.store.update_status(site.id, SiteStatus::Running); !updated) {
        return std::unexpected(store::to_app_error(updated.error()));
    }
    return ensure_site_access(ctx, site);
}

}  // namespace fennox::ops
