#include "ops/site/status_now.hpp"

#include <algorithm>
#include <filesystem>

#include "app/instance_lock.hpp"
#include "ops/app_context.hpp"
#include "ops/change/journal_file.hpp"
#include "ops/entrance/lifecycle_journal.hpp"
#include "ops/entrance/unfinished_changes.hpp"
#include "ops/site/site_state.hpp"
#include "ops/site/start_stop.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

// Whether the command that recorded a change in the site folder is at work on it now: the writer of
// one of its journals (a start's own, or that of the change the start is a step of) still runs and
// holds the instance lock. Another command that holds the lock is not that one.
bool recorder_at_work(const AppContext& ctx, const fs::path& site_dir) {
    return std::ranges::any_of(change_journals(site_dir), [&](const fs::path& journal) {
        auto writer = journal_writer(journal);
        return writer && holds_instance_lock(ctx.paths, *writer);
    });
}

}  // namespace

SiteNow site_now(AppContext& ctx, const Site& site) {
    auto site_dir = site_folder(ctx, site);
    std::optional<LifecycleChange> recorded;
    if (site_dir) {
        // A journal that cannot be read is the entrance's to report; here it tells nothing.
        if (auto journal = read_lifecycle_journal(*site_dir)) recorded = *journal;
    }
    if (recorded == LifecycleChange::Stop || recorded == LifecycleChange::Delete) return {SiteStatus::Stopped};
    if (recorded == LifecycleChange::Start || site.status == SiteStatus::Starting) {
        return {site_dir && recorder_at_work(ctx, *site_dir) ? SiteStatus::Starting : SiteStatus::Stopped};
    }
    if (site.status == SiteStatus::Running && !site_services_live(ctx, site)) return {SiteStatus::Stopped};
    return {site.status};
}

}  // namespace fennox::ops
