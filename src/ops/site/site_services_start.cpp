#include "ops/site/site_services_start.hpp"

#include "ops/app_context.hpp"
#include "services/site_services.hpp"

namespace fennox::ops {

std::expected<void, AppError> bring_up_services(AppContext& ctx, const services::SiteRuntimeEnv& env,
                                                const services::SiteRuntimePlan& plan) {
    if (auto started = services::start_site_services(env, ctx.supervisor, plan); !started) {
        return std::unexpected(services::to_app_error(started.error()));
    }
    return {};
}

}  // namespace fennox::ops
