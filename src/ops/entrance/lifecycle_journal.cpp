/*
 * Keeps a small JSON journal in the site folder while a start, stop or delete is under way, and
 * settles what an interrupted one left behind. A scope object writes the journal before the work
 * and removes it afterwards, so a journal found later means the work was cut short. Recovery reads
 * it, finishes a delete or brings the site to a recorded stop, and returns a text saying what was
 * done.
 */
#include "ops/entrance/lifecycle_journal.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/change/journal_file.hpp"
#include "ops/change/put_right_support.hpp"
#include "ops/entrance/unfinished_changes.hpp"
#include "ops/log_target.hpp"
#include "ops/site/delete_site.hpp"
#include "ops/site/site_access.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kWhat = "start, stop or delete journal";

// Writing and reading share this table, so the names are a file format: renaming one makes
// journals already on disk unreadable. A new kind of change needs an entry here, or it would be
// written as an empty name that reading refuses.
constexpr std::array<std::pair<LifecycleChange, std::string_view>, 3> kNames = {
    {{LifecycleChange::Start, "start"}, {LifecycleChange::Stop, "stop"}, {LifecycleChange::Delete, "delete"}}};

std::string_view name_of(LifecycleChange change) {
    for (const auto& [c, name] : kNames) {
        if (c == change) return name;
    }
    return {};
}

// A start or a stop cut short: what it left ends, and the site is recorded as stopped.
std::expected<std::string, AppError> end_start_or_stop(AppContext& ctx, const Site& site, const fs::path& site_dir,
                                                       LifecycleChange change) {
    // Start and stop are settled alike, by stopping, and only the text differs. An error returns
    // before the caller removes the journal, so the next recovery tries again. The front proxy's
    // result is dropped and cannot hold recovery up.
    if (auto stopped = stop_and_record_stopped(ctx, site, site_dir); !stopped) return std::unexpected(stopped.error());
    (void)ensure_front_proxy_logged(ctx);
    if (change == LifecycleChange::Start) return fmt::format("an interrupted start of {} was undone; it is stopped", site.name);
    return fmt::format("an interrupted stop of {} was finished", site.name);
}

}  // namespace

std::string finished_delete_text(std::string_view name, const std::vector<std::string>& warnings) {
    return with_warnings(fmt::format("an interrupted delete of {} was finished", name), warnings);
}

fs::path lifecycle_journal_path(const fs::path& site_dir) { return site_dir / "lifecycle.json"; }

std::expected<void, AppError> write_lifecycle_journal(const fs::path& site_dir, LifecycleChange change) {
    return write_journal_file(lifecycle_journal_path(site_dir), {{"change", name_of(change)}}, kWhat);
}

std::expected<std::optional<LifecycleChange>, AppError> read_lifecycle_journal(const fs::path& site_dir) {
    return read_journal<LifecycleChange>(
        lifecycle_journal_path(site_dir), kWhat, [](const json& d) -> std::expected<LifecycleChange, std::string> {
            const std::string change = d.at("change").get<std::string>();
            for (const auto& [c, name] : kNames) {
                if (change == name) return c;
            }
            // An unknown name is an error rather than "no journal", so a damaged file is not
            // mistaken for a site with nothing to settle.
            return std::unexpected(fmt::format("{} is no start, stop or delete", change));
        });
}

std::expected<void, AppError> remove_lifecycle_journal(const fs::path& site_dir) {
    return remove_journal_file(lifecycle_journal_path(site_dir), kWhat);
}

std::expected<LifecycleJournalScope, AppError> LifecycleJournalScope::begin(const fs::path& site_dir,
                                                                            LifecycleChange change) {
    std::error_code ec;
    // The empty scope owns no journal, so its end leaves the journal of the surrounding change in
    // place. A folder that cannot be examined counts as missing, since the error code overload
    // does not throw.
    if (!fs::is_directory(site_dir, ec) || records_unfinished_change(site_dir)) return LifecycleJournalScope(std::nullopt);
    if (auto written = write_lifecycle_journal(site_dir, change); !written) return std::unexpected(written.error());
    return LifecycleJournalScope(site_dir);
}

// Safe to call more than once: the destructor calls it again after an explicit call and then finds
// no folder.
void LifecycleJournalScope::finish() {
    if (!site_dir_) return;
    if (auto removed = remove_lifecycle_journal(*site_dir_); !removed) {
        log::warn(log_target, "the start or stop journal stays", {{"error", removed.error().message()}});
    }
    // Cleared even when the removal failed, so the destructor neither retries nor logs a second
    // time.
    site_dir_.reset();
}

std::expected<std::optional<std::string>, AppError> recover_lifecycle_change(AppContext& ctx, const Site& site,
                                                                             const fs::path& site_dir) {
    auto read = read_lifecycle_journal(site_dir);
    if (!read) return std::unexpected(read.error());
    // The outer layer tells whether reading worked, the inner one whether a journal exists.
    if (!*read) return std::optional<std::string>();
    if (**read == LifecycleChange::Delete) {
        // The user asked for the site to go: the delete goes on from where it was cut short, and
        // removes the journal with the folder.
        auto deleted = finish_site_delete(ctx, site);
        if (!deleted) return std::unexpected(deleted.error());
        return std::optional(finished_delete_text(site.name, *deleted));
    }
    auto done = end_start_or_stop(ctx, site, site_dir, **read);
    if (!done) return std::unexpected(done.error());
    // Removed only after the stop is recorded; a kill just before this line merely makes the next
    // recovery stop the site again. Unlike in finish(), a failed removal is returned as an error.
    if (auto removed = remove_lifecycle_journal(site_dir); !removed) return std::unexpected(removed.error());
    return std::optional(std::move(*done));
}

}  // namespace fennox::ops
