/*
 * Restores the core files first, then the database if the journal marks it as touched, and removes
 * the journal last. The second function looks for a journal in the site folder and runs that
 * rollback when there is one. A failed restore returns early with the journal still in place, so a
 * later call starts again from the first step.
 */
#include "ops/wordpress_switch_undo.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "ops/log_target.hpp"
#include "provision/core_backup.hpp"
#include "services/db_dump.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

std::expected<void, AppError> roll_back_wordpress_switch(const services::SiteRuntimeEnv& env,
                                                         const services::SiteRuntimePlan& plan, const fs::path& app_dir,
                                                         const WordPressSwitchJournal& journal) {
    const fs::path backup = wordpress_switch_backup_dir(env.site_dir);
    if (auto restored = provision::restore_core(app_dir, backup, journal.core_entries); !restored) {
        return std::unexpected(AppError::internal(
            fmt::format("putting WordPress {} back failed: {}", journal.from_version, restored.error().message())));
    }
    if (journal.database_touched) {
        const fs::path dump = site_backups_dir(env.site_dir) / journal.dump_name;
        if (auto restored = services::restore_database(env, plan, dump); !restored) {
            return std::unexpected(AppError::service(
                fmt::format("restoring the database of WordPress {} from {} failed: {}", journal.from_version,
                            dump.string(), restored.error().message())));
        }
    }
    // This must come last: with the journal gone before both restores are done, the next call
    // would find none and delete the backup they need.
    return remove_wordpress_switch_journal(env.site_dir);
}

std::expected<bool, AppError> undo_unfinished_wordpress_switch(const services::SiteRuntimeEnv& env,
                                                               const services::SiteRuntimePlan& plan,
                                                               const fs::path& app_dir) {
    auto journal = read_wordpress_switch_journal(env.site_dir);
    // A journal that cannot be read is an error, not an absent one; taking it for absent would
    // delete the backup below.
    if (!journal) return std::unexpected(journal.error());
    if (!*journal) {
        std::error_code ec;
        // The error code is ignored, so a copy that cannot be removed does not fail the call.
        fs::remove_all(wordpress_switch_backup_dir(env.site_dir), ec);
        return false;
    }
    if (auto undone = roll_back_wordpress_switch(env, plan, app_dir, **journal); !undone) {
        return std::unexpected(undone.error());
    }
    log::warn(log_target, "an unfinished WordPress switch was undone",
              {{"site", env.name}, {"from", (*journal)->from_version}, {"to", (*journal)->to_version}});
    return true;
}

}  // namespace fennox::ops
