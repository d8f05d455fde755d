/*
 * Makes sure a site runs before an operation works on it. A status of Running is checked against
 * the database port, since the record can outlive the processes.
 */
#include "ops/site_live.hpp"

#include <chrono>

#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/log_target.hpp"
#include "ops/service_inputs.hpp"
#include "ops/start_stop.hpp"
#include "platform/tcp.hpp"

namespace fennox::ops {

bool site_database_answers(const services::SiteRuntimeEnv& env) {
    using namespace std::chrono_literals;
    return platform::tcp_connect_once(platform::SocketAddrV4::loopback(env.db_port), 700ms) == 0;
}

std::expected<LiveSite, AppError> ensure_site_live(AppContext& ctx, const Site& site) {
    const bool recorded_running = site.status == SiteStatus::Running;
    if (recorded_running) {
        auto env = site_runtime_env(ctx, site);
        if (!env) return std::unexpected(env.error());
        if (site_database_answers(*env)) return LiveSite{};
        log::info(log_target, "site recorded as running does not answer; starting it", {{"site", site.name}});
    }
    if (auto started = start_site(ctx, site.id); !started) return std::unexpected(started.error());
    // A site recorded as running but found dead is started with stop_after false, so it goes on
    // running as its record says.
    return LiveSite{.stop_after = !recorded_running};
}

}  // namespace fennox::ops
