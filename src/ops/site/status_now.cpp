#include "ops/site/status_now.hpp"

#include <algorithm>
#include <filesystem>

#include "app/instance_lock.hpp"
#include "ops/app_context.hpp"
#include "ops/change/journal_file.hpp"
#include "ops/entrance/lifecycle_journal.hpp"
#include "ops/entrance/unfinished_changes.hpp"
#include "ops/site/site_processes.hpp"
#include "ops/site/site_state.hpp"
#include "ops/site/start_stop.hpp"
#include "platform/process.hpp"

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

// Whether another fennox command holds the instance lock now: one that may be making or deleting
// a site folder this very moment.
bool another_command_at_work(const AppContext& ctx) {
    const LockHolder holder = lock_holder(ctx.paths.lock_file());
    return holder.alive && holder.pid != platform::current_pid();
}

// A site whose folder is missing, read from what answers on its ports.
SiteNow without_folder(AppContext& ctx, const Site& site, const fs::path& site_dir) {
    // Each service once, though several of its processes (an nginx master and its workers) listen.
    std::vector<std::string> answering;
    for (const auto& process : site_processes_on_ports(ctx, site, site_dir)) {
        if (std::ranges::find(answering, process.name) == answering.end()) answering.push_back(process.name);
    }
    const bool serving = std::ranges::all_of(serving_services(site), [&](const std::string& name) {
        return std::ranges::find(answering, name) != answering.end();
    });
    SiteNow now;
    if (serving) now.status = SiteStatus::Running;
    else if (site.status == SiteStatus::Error) now.status = SiteStatus::Error;
    // A create makes the folder after it stored the record, a delete removes it before the record
    // goes: while a command is at work the gap may be theirs, and the advice (put the folder back,
    // or delete the site) would only meet the lock. Once no command is at work, the next `list`
    // says it if it still holds.
    if (!another_command_at_work(ctx)) now.warning = missing_folder_text(site, site_dir, answering);
    return now;
}

}  // namespace

SiteNow site_now(AppContext& ctx, const Site& site) {
    auto site_dir = site_folder(ctx, site);
    std::optional<LifecycleChange> recorded;
    if (site_dir) {
        std::error_code ec;
        if (!fs::is_directory(*site_dir, ec)) return without_folder(ctx, site, *site_dir);
        // A journal that cannot be read is the entrance's to report; here it tells nothing.
        if (auto journal = read_lifecycle_journal(*site_dir)) recorded = *journal;
    }
    if (recorded == LifecycleChange::Stop || recorded == LifecycleChange::Delete) {
        // The command at work is taking the site down: what still runs is on its way out.
        if (site_dir && recorder_at_work(ctx, *site_dir)) return {SiteStatus::Stopped};
        // One that was killed took nothing more down: the site serves as long as what it left runs,
        // until the next command that names the site finishes the stop or the delete.
    }
    if (recorded == LifecycleChange::Start || site.status == SiteStatus::Starting) {
        if (site_dir && recorder_at_work(ctx, *site_dir)) return {SiteStatus::Starting};
        // The record may have been read just before the start ended: it stored its outcome and
        // removed its journal since. The status stored now tells, once (it is no "starting" then).
        if (site.status == SiteStatus::Starting) {
            if (auto fresh = ctx.store.get_site(site.id); fresh && *fresh && (*fresh)->status != SiteStatus::Starting) {
                return site_now(ctx, **fresh);
            }
        }
        return {SiteStatus::Stopped};
    }
    if (site.status == SiteStatus::Running && !site_services_live(ctx, site)) return {SiteStatus::Stopped};
    return {site.status};
}

}  // namespace fennox::ops
