#include "ops/end_of_run.hpp"

#include <set>
#include <string>

#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/log_target.hpp"

namespace fennox::ops {

void shutdown_services(AppContext& ctx) {
    // Most commands start no service: then there is nothing to keep or stop, and no reason to read.
    if (ctx.supervisor.job_names().empty()) return;
    auto sites = ctx.store.list_sites();
    if (!sites) {
        log::warn(log_target, "site statuses unreadable; leaving every service running",
                  {{"error", sites.error().message()}});
        ctx.supervisor.shutdown([](std::string_view) { return true; });
        return;
    }
    std::set<std::string, std::less<>> running;
    for (const auto& site : *sites) {
        if (site.status == SiteStatus::Running) running.insert(site.name);
    }
    ctx.supervisor.shutdown([&](std::string_view site) { return running.contains(site); });
}

}  // namespace fennox::ops
