#include "ops/site/status_now.hpp"

#include "app/instance_lock.hpp"
#include "ops/app_context.hpp"
#include "ops/entrance/lifecycle_journal.hpp"
#include "ops/site/site_state.hpp"
#include "ops/site/start_stop.hpp"

namespace fennox::ops {

SiteStatus status_now(const AppContext& ctx, const Site& site, bool command_at_work) {
    std::optional<LifecycleChange> recorded;
    if (auto site_dir = site_folder(ctx, site)) {
        // A journal that cannot be read is the entrance's to report; here it tells nothing.
        if (auto journal = read_lifecycle_journal(*site_dir)) recorded = *journal;
    }
    if (recorded == LifecycleChange::Stop || recorded == LifecycleChange::Delete) return SiteStatus::Stopped;
    if (recorded == LifecycleChange::Start || site.status == SiteStatus::Starting) {
        return command_at_work ? SiteStatus::Starting : SiteStatus::Stopped;
    }
    if (site.status == SiteStatus::Running && !site_services_live(ctx, site)) return SiteStatus::Stopped;
    return site.status;
}

bool command_at_work(const AppContext& ctx) { return lock_holder(ctx.paths.lock_file()).alive; }

}  // namespace fennox::ops
