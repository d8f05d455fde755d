#pragma once
// What the state database says when its file itself cannot be used: the file named, and what to do.
// Every command opens the database first, so these are the only words a user gets in that state.
#include <filesystem>

#include "store/sqlite.hpp"
#include "store/store_error.hpp"

namespace fennox::store {

// The file is damaged (SQLite finds its pages malformed) or is no SQLite database at all.
StoreError damaged_database(const std::filesystem::path& path, const SqliteError& e);

// The file holds tables but no record of applied migrations: not one the migrations can update.
StoreError unmigratable_database(const std::filesystem::path& path);

// The file, or its folder (where SQLite makes the -wal and -shm files), cannot be written.
StoreError unwritable_database(const std::filesystem::path& path, const SqliteError& e);

// The error of a failed step of opening: one of the three above when SQLite's code says so, else the
// plain SQLite error.
StoreError open_failure(const std::filesystem::path& path, const SqliteError& e);

}  // namespace fennox::store
