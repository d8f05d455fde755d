#include "ops/entrance/site_entrance.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/change/put_right_support.hpp"
#include "ops/entrance/lifecycle_journal.hpp"
#include "ops/entrance/lock_if_free.hpp"
#include "ops/entrance/site_upkeep.hpp"
#include "ops/entrance/unfinished_changes.hpp"
#include "ops/log_target.hpp"
#include "ops/site/site_state.hpp"
#include "ops/site/start_stop.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

// A site recorded as running is left running: what the putting right stopped starts again.
void start_again(AppContext& ctx, const Site& site, std::vector<std::string>& texts) {
    if (site.status != SiteStatus::Running || site_services_live(ctx, site)) return;
    auto started = start_site(ctx, site.id);
    if (!started) {
        texts.push_back(fmt::format("{} did not start again after that: {}", site.name, started.error().message()));
        return;
    }
    texts.insert(texts.end(), started->warnings.begin(), started->warnings.end());
}

// The putting right of one site as the entrance does it for a command that uses the site; the
// record after it, none when the putting right finished a delete of the site. All of it runs under
// the instance lock (LockIfFree), the start again of a site recorded as running too: a command that
// took the lock in between would find the site half started. Without the lock the change is left
// alone: the command that holds the lock may be making it.
std::expected<std::optional<Site>, AppError> put_site_right(AppContext& ctx, const Site& site,
                                                            const fs::path& site_dir, bool start_running,
                                                            std::vector<std::string>& texts) {
    LockIfFree lock(ctx.paths);
    std::vector<std::string> done;
    if (!lock.held()) {
        log::info(log_target, "an unfinished change is left to the command that holds the lock",
                  {{"site", site.name}, {"reason", lock.reason()}});
    } else {
        auto put_right = put_right_unfinished(ctx, site, site_dir);
        if (!put_right) return std::unexpected(put_right.error());
        done = std::move(*put_right);
    }
    auto now = ctx.store.get_site(site.id);
    if (!now) return std::unexpected(store::to_app_error(now.error()));
    const bool changed = !done.empty();
    texts = std::move(done);
    if (!*now || !start_running || !changed) return std::move(*now);
    start_again(ctx, **now, texts);
    auto started = reload_site(ctx, site.id);
    if (!started) return std::unexpected(started.error());
    return std::optional(std::move(*started));
}

// What a command that names a site gets once an interrupted delete of it was finished: the site is
// gone, as its user asked. What that delete could not do (its warnings, after its own text among
// `texts`) follows, since the command ends here and prints nothing else of it.
AppError deleted_meanwhile(const Site& site, const std::vector<std::string>& texts) {
    const std::string finished = finished_delete_text(site.name, {});
    std::string rest;
    for (const auto& text : texts) {
        if (text.starts_with(finished)) rest = text.substr(finished.size());
    }
    return AppError::not_found(
        fmt::format("{} no longer exists: an interrupted delete of it was finished{}", site.name, rest));
}

// A site folder moved or removed by hand: nothing may be built in its place (an empty database and
// app would stand where the site was), and its services, if they still run, run from wherever it
// went. Only a delete goes ahead without it.
std::expected<void, AppError> check_folder_present(const Site& site, const fs::path& site_dir) {
    std::error_code ec;
    if (fs::is_directory(site_dir, ec)) return {};
    return std::unexpected(AppError::not_found(missing_folder_text(site, site_dir)));
}

}  // namespace

std::expected<SiteEntry, AppError> enter_site(AppContext& ctx, std::int64_t id, EntryPurpose purpose) {
    auto site = load_site(ctx, id);
    if (!site) return std::unexpected(site.error());
    auto site_dir = site_folder(ctx, *site);
    if (!site_dir) return std::unexpected(site_dir.error());
    if (purpose != EntryPurpose::Delete) {
        if (auto present = check_folder_present(*site, *site_dir); !present) return std::unexpected(present.error());
    }
    // A site left running writes its logs with nobody watching: each command that uses it keeps
    // them bounded, and clears what killed writes left.
    if (purpose != EntryPurpose::Delete) keep_site_folder(ctx, *site_dir);

    std::vector<std::string> texts;
    std::expected<void, AppError> ready;
    if (records_unfinished_change(*site_dir)) {
        auto now = put_site_right(ctx, *site, *site_dir, purpose == EntryPurpose::Use, texts);
        if (now && !*now) {
            // A delete goes on to delete a record that is gone, which only refreshes the front proxy.
            if (purpose == EntryPurpose::Delete) return SiteEntry(std::move(*site), std::move(texts));
            return std::unexpected(deleted_meanwhile(*site, texts));
        }
        if (now) site = std::move(**now);
        else ready = std::unexpected(now.error());
    }
    if (ready) ready = check_data_not_set_aside(*site, *site_dir);
    if (ready) return SiteEntry(std::move(*site), std::move(texts));

    switch (purpose) {
        case EntryPurpose::Use: break;
        case EntryPurpose::Stop: stop_site_processes(ctx, *site, *site_dir); break;
        case EntryPurpose::Delete: {
            log::warn(log_target, "an unfinished change of the site was not put right before deleting it",
                      {{"site", site->name}, {"error", ready.error().message()}});
            texts.push_back(fmt::format("an unfinished change of {} could not be put right before deleting it: {}",
                                        site->name, ready.error().message()));
            if (auto now = reload_site(ctx, id)) site = std::move(now);
            return SiteEntry(std::move(*site), std::move(texts));
        }
    }
    return std::unexpected(ready.error());
}

InterruptAftermath put_right_after_interrupt(AppContext& ctx) {
    InterruptAftermath aftermath;
    auto sites = ctx.store.list_sites();
    if (!sites) {
        aftermath.failures.push_back(sites.error().message());
        return aftermath;
    }
    for (const auto& site : *sites) {
        auto site_dir = site_folder(ctx, site);
        if (!site_dir || !records_unfinished_change(*site_dir)) continue;
        std::vector<std::string> texts;
        if (auto now = put_site_right(ctx, site, *site_dir, true, texts); !now) {
            aftermath.failures.push_back(fmt::format("{}: {}", site.name, now.error().message()));
        }
        aftermath.put_right.insert(aftermath.put_right.end(), texts.begin(), texts.end());
    }
    return aftermath;
}

}  // namespace fennox::ops
