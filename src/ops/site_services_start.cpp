/*
 * Starts a site's services, has an unfinished WordPress switch undone while they run, and restarts
 * PHP if that brought the old core back. A failing step returns at once and does not stop the
 * services already started.
 */
#include "ops/site_services_start.hpp"

#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "ops/wordpress_switch_undo.hpp"
#include "services/site_services.hpp"

namespace fennox::ops {

std::expected<void, AppError> start_services_and_recover(AppContext& ctx, const services::SiteRuntimeEnv& env,
                                                         const services::SiteRuntimePlan& plan) {
    if (auto started = services::start_site_services(env, ctx.supervisor, plan); !started) {
        return std::unexpected(services::to_app_error(started.error()));
    }
    // The app folder is built from a parsed name, so a stored name that breaks the rules ends here
    // instead of becoming a path.
    auto name = names::SiteName::parse(env.name);
    if (!name) return std::unexpected(AppError::internal(name.error()));
    auto undone = undo_unfinished_wordpress_switch(env, plan, ctx.paths.site_app_dir(*name));
    if (!undone) return std::unexpected(undone.error());
    // The old core came back while PHP already served the new one.
    if (*undone) {
        if (auto restarted = services::restart_site_php(env, ctx.supervisor, plan); !restarted) {
            return std::unexpected(services::to_app_error(restarted.error()));
        }
    }
    return {};
}

}  // namespace fennox::ops
