/*
 * Decides from the stored status and a live check whether a site has to be started, and tells the
 * caller whether to stop it afterwards.
 */
#include "ops/site/site_live.hpp"

#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/log_target.hpp"
#include "ops/site/start_stop.hpp"

namespace fennox::ops {

std::expected<LiveSite, AppError> ensure_site_live(AppContext& ctx, const Site& site) {
    const bool recorded_running = site.status == SiteStatus::Running;
    if (recorded_running) {
        if (site_services_live(ctx, site)) return LiveSite{};
        // No return here: a dead site takes the same start below as a stopped one.
        log::info(log_target, "site recorded as running does not answer; starting it", {{"site", site.name}});
    }
    if (auto started = start_site(ctx, site.id); !started) return std::unexpected(started.error());
    return LiveSite{.stop_after = !recorded_running};
}

}  // namespace fennox::ops
