#pragma once
// The journal of a database switch: "db-switch.json" in the site folder, written and flushed to
// disk before the switch stops any service of the site (before the dump), and removed once the switch is complete or rolled
// back. While it exists, the site's data folder, its record and its set-aside folder may disagree,
// and only the journal says which way to put them right (see recover_db_switch).
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "ops/change/db_target.hpp"

namespace fennox::ops {

struct DbSwitchJournal {
    enum class Stage {
        // Written before the dump and the data folder's rename: the old data is in `db` or in `set_aside`,
        // and a new data folder in `db` (if any) holds nothing to keep. The way out is back.
        SetAside,
        // Written once the new server holds the restored data: the way out is forward.
        Restored,
    };

    DbTarget from;  // engine and version as the record held them
    DbTarget to;
    // The name of the set-aside folder in the site folder ("db.{engine}-{version}-{UTC}.bak").
    std::string set_aside;
    // The dump, relative to the site folder ("db-export/{engine}-{version}.sql").
    std::string dump;
    // Whether the site's stored status was running when the switch began.
    bool was_running = false;
    Stage stage = Stage::SetAside;

    friend bool operator==(const DbSwitchJournal&, const DbSwitchJournal&) = default;
};

// site_dir/db-switch.json
std::filesystem::path db_switch_journal_path(const std::filesystem::path& site_dir);

// Writes the journal through a temporary file and a rename, with the file and the site folder
// flushed to disk, so after a crash it is either the old journal, the new one or none.
// Error: Internal "could not write the database switch journal {path}: {os error}".
std::expected<void, AppError> write_db_switch_journal(const std::filesystem::path& site_dir,
                                                      const DbSwitchJournal& journal);

// The journal, none when the file does not exist. A file that cannot be read or whose content is
// not a journal (a set-aside name that is not one, a dump other than switch_dump_name(from),
// unknown stage) is Internal "the database switch journal {path} cannot be used: {reason}"; the
// caller then leaves everything as it is.
std::expected<std::optional<DbSwitchJournal>, AppError> read_db_switch_journal(const std::filesystem::path& site_dir);

// Removes the journal (a missing one is fine) and flushes the site folder.
std::expected<void, AppError> remove_db_switch_journal(const std::filesystem::path& site_dir);

// "db.{engine}-{version}-{UTC time}.bak", such as db.mariadb-10.11.19-20260102T030405Z.bak: every
// switch sets its data aside under a name of its own. The engine is written in lower case; a
// version that fails the version rule is written as "unknown".
std::string set_aside_name(const DbTarget& from, std::chrono::system_clock::time_point when);

// Whether a folder name is one that a switch sets data aside under: "db." ... ".bak", no "/".
bool is_set_aside_name(std::string_view name);

// The set-aside folders in the site folder, by name.
std::vector<std::string> set_aside_folders(const std::filesystem::path& site_dir);

// "{engine}-{version}.sql" in the site folder's "db-export", relative to the site folder.
std::string switch_dump_name(const DbTarget& from);

}  // namespace fennox::ops
