#pragma once
// The record a WordPress version switch keeps in the site folder while it changes the site: which
// versions, the database dump taken first, the core entries copied aside, and whether the database
// may already have been touched. It is on disk (flushed) before the first change and removed after
// the last, so a switch that was killed in between is found by the next command and put right
// (recover_wordpress_switch).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.hpp"

namespace fennox::ops {

struct WordPressSwitchJournal {
    std::string from_version;
    std::string to_version;
    // The dump's file name in the site's backups folder.
    std::string dump_name;
    // The site root's top-level entries copied into the backup folder (everything but wp-content).
    std::vector<std::string> core_entries;
    // Set before the database migration starts, once the new core is in place: from here on the way
    // out of an interrupted switch is forward (the migration run again), since the site may have
    // taken writes into the migrated database.
    bool database_touched = false;
    // Whether the site's stored status was running before the switch started it.
    bool was_running = true;
    // Set before a switch that failed is undone: the way out is back, also when it was cut short.
    bool rolling_back = false;

    friend bool operator==(const WordPressSwitchJournal&, const WordPressSwitchJournal&) = default;
};

// site folder / "wordpress-switch.json"
std::filesystem::path wordpress_switch_journal_path(const std::filesystem::path& site_dir);
// site folder / "wordpress-switch": the copy of the old core.
std::filesystem::path wordpress_switch_backup_dir(const std::filesystem::path& site_dir);
// site folder / "backups": the dumps taken before database migrations. Kept for the user.
std::filesystem::path site_backups_dir(const std::filesystem::path& site_dir);

// Writes the journal whole (temporary file, flushed, renamed, folder flushed). Errors: Internal.
std::expected<void, AppError> write_wordpress_switch_journal(const std::filesystem::path& site_dir,
                                                             const WordPressSwitchJournal& journal);

// The journal of an unfinished switch, none when there is no journal. A journal that cannot be read
// or holds a value outside the name rules is an error (Internal) naming the file: it is never
// guessed at or ignored.
std::expected<std::optional<WordPressSwitchJournal>, AppError> read_wordpress_switch_journal(
    const std::filesystem::path& site_dir);

// Removes the journal and flushes the folder: from here on the switch counts as finished.
std::expected<void, AppError> remove_wordpress_switch_journal(const std::filesystem::path& site_dir);

}  // namespace fennox::ops
