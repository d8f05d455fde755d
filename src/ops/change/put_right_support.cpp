#include "ops/change/put_right_support.hpp"

#include "ops/app_context.hpp"
#include "services/site_services.hpp"
#include "store/store.hpp"

namespace fennox::ops {

void stop_site_processes(AppContext& ctx, const Site& site, const std::filesystem::path& site_dir) {
    services::SiteRuntimeEnv env;
    env.name = site.name;
    env.site_dir = site_dir;
    env.web_server = site.web_server;
    (void)services::stop_site_services(env, ctx.supervisor);
}

std::expected<void, AppError> stop_and_record_stopped(AppContext& ctx, const Site& site,
                                                      const std::filesystem::path& site_dir) {
    stop_site_processes(ctx, site, site_dir);
    if (auto updated = ctx.store.update_status(site.id, SiteStatus::Stopped); !updated) {
        return std::unexpected(store::to_app_error(updated.error()));
    }
    return {};
}

}  // namespace fennox::ops
