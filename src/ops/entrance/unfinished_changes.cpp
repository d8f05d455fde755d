/*
 * Puts right what an interrupted change left in a site folder by running a fixed list of
 * recoveries, each of which answers with an error, with nothing to do, or with a text saying what
 * it did. The site record is the state they share: it is read again from the store after a
 * recovery that did something and handed to the next. The question whether a journal exists is
 * separate from this walk and changes nothing. A last check refuses a site whose data folder is
 * missing while a set-aside one exists.
 */
#include "ops/entrance/unfinished_changes.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/change/db_switch_journal.hpp"
#include "ops/change/db_switch_undo.hpp"
#include "ops/change/domain_journal.hpp"
#include "ops/change/domain_move.hpp"
#include "ops/change/https_journal.hpp"
#include "ops/change/https_switch.hpp"
#include "ops/change/wordpress_switch_journal.hpp"
#include "ops/change/wordpress_switch_recovery.hpp"
#include "ops/entrance/lifecycle_journal.hpp"
#include "ops/log_target.hpp"
#include "ops/site/site_state.hpp"
#include "ops/transfer/export_journal.hpp"
#include "ops/transfer/import_journal.hpp"
#include "ops/transfer/import_site.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

using Recovery = std::expected<std::optional<std::string>, AppError> (*)(AppContext&, const Site&, const fs::path&);

// In the order in which they are put right. An interrupted delete comes first: the user asked for
// the site to go, and nothing else is finished on it. A start or stop journal is never written
// beside another's, so its place among them does not matter.
constexpr Recovery kRecoveries[] = {recover_lifecycle_change, recover_import,           recover_db_switch,
                                    recover_domain_move,      recover_wordpress_switch, recover_https_change,
                                    recover_export};

// symlink_status does not follow a link, so a dangling link in a journal's place counts as
// present. A path that cannot be looked at counts as absent.
bool exists_here(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

// The search for write leftovers calls this with an empty path and keeps the last part of each
// result, so a journal added here is recognised there too.
std::vector<fs::path> change_journals(const fs::path& site_dir) {
    return {import_journal_path(site_dir),         db_switch_journal_path(site_dir),
            domain_journal_path(site_dir),         wordpress_switch_journal_path(site_dir),
            wordpress_switch_backup_dir(site_dir), https_journal_path(site_dir),
            export_journal_path(site_dir),         lifecycle_journal_path(site_dir)};
}

bool records_unfinished_change(const fs::path& site_dir) {
    for (const auto& file : change_journals(site_dir)) {
        if (exists_here(file)) return true;
    }
    return false;
}

std::expected<std::vector<std::string>, AppError> put_right_unfinished(AppContext& ctx, const Site& site,
                                                                       const fs::path& site_dir) {
    std::vector<std::string> done;
    Site now = site;
    for (Recovery recover : kRecoveries) {
        auto text = recover(ctx, now, site_dir);
        if (!text) {
            log::warn(log_target, "an unfinished change could not be put right",
                      {{"site", site.name}, {"error", text.error().message()}});
            return std::unexpected(text.error());
        }
        // Nothing was done, so the record in hand still holds and is not read again.
        if (!*text) continue;
        log::warn(log_target, **text, {{"site", site.name}});
        done.push_back(std::move(**text));
        // The recovery may have changed the record or removed it, and the next one must not work
        // from the old copy.
        auto reloaded = ctx.store.get_site(site.id);
        if (!reloaded) return std::unexpected(store::to_app_error(reloaded.error()));
        // A finished delete leaves nothing to put right.
        if (!*reloaded) break;
        now = std::move(**reloaded);
    }
    return done;
}

std::expected<void, AppError> check_data_not_set_aside(const Site& site, const fs::path& site_dir) {
    if (data_folder_initialised(site_dir)) return {};
    auto folders = set_aside_folders(site_dir);
    if (folders.empty()) return {};
    // With several folders set aside, the message names the last of the list.
    return std::unexpected(AppError::internal(fmt::format(
        "{} has no data directory, but {} holds its data set aside by a database switch; rename it to db to use it",
        site.name, (site_dir / folders.back()).string())));
}

}  // namespace fennox::ops
