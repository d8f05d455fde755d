#include "store/db_file_errors.hpp"

#include <fmt/format.h>

#include <string>

namespace fennox::store {

namespace fs = std::filesystem;

namespace {

// SQLite's primary result codes that say something about the file.
constexpr int kPerm = 3;
constexpr int kReadOnly = 8;
constexpr int kCorrupt = 11;
constexpr int kCantOpen = 14;
constexpr int kNotADatabase = 26;

// How to move the file aside: a command that moves it and the files SQLite keeps beside it (named
// after it, when there are any) into a new folder, which the user can look at or delete later.
// Without them SQLite would take an old -wal file for the new database's.
std::string move_aside(const fs::path& path, std::string_view folder_name) {
    const fs::path folder = path.parent_path() / folder_name;
    return fmt::format("move it aside with its -wal and -shm files, if any (for example: mkdir {} && mv {}* {}/), and "
                       "the next command starts a new, empty one",
                       folder.string(), path.string(), folder.string());
}

}  // namespace

StoreError damaged_database(const fs::path& path, const SqliteError& e) {
    return StoreError::database_file(
        fmt::format("the state database {} is damaged and cannot be read: {}. The site folders stay as they are, "
                    "but fennox no longer lists their sites; services that still run from a site folder are named "
                    "by the pid files in its run folder",
                    path.string(), move_aside(path, "damaged-state")),
        e.message);
}

StoreError unmigratable_database(const fs::path& path) {
    return StoreError::database_file(
        fmt::format("the state database {} holds tables but no record of fennox's schema versions, so it is not "
                    "one fennox can migrate: {}",
                    path.string(), move_aside(path, "unknown-state")),
        std::nullopt);
}

StoreError unwritable_database(const fs::path& path, const SqliteError& e) {
    return StoreError::database_file(
        fmt::format("the state database {} cannot be written: fennox writes the file and makes files beside it in "
                    "{}; check that this user may write both",
                    path.string(), path.parent_path().string()),
        e.message);
}

StoreError open_failure(const fs::path& path, const SqliteError& e) {
    switch (e.code & 0xff) {
        case kCorrupt:
        case kNotADatabase: return damaged_database(path, e);
        case kPerm:
        case kReadOnly:
        case kCantOpen: return unwritable_database(path, e);
        default: return StoreError::sqlite(e);
    }
}

}  // namespace fennox::store
