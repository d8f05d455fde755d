#pragma once
// Numbered schema migrations, applied in order at every open.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "store/sqlite.hpp"

namespace fennox::store::migrations {

struct Migration {
    std::int64_t version;
    std::string_view sql;
};

// The schema's history; never edit an entry that has shipped, add a new one.
std::span<const Migration> all();

// Brings the schema up to date. Each pending migration runs in its own immediate transaction that
// first checks again whether another process applied it meanwhile, so two first runs at once both
// succeed and each migration is applied exactly once.
std::expected<void, SqliteError> run(Connection& db);
std::expected<void, SqliteError> run(Connection& db, std::span<const Migration> list);

// Whether the database holds tables of its own but no applied migration: a file that another program
// made, or whose record of migrations is gone. Running the migrations over it would collide with its
// tables, so it is not one the migrations can bring up to date.
std::expected<bool, SqliteError> holds_unrecorded_tables(Connection& db);

}  // namespace fennox::store::migrations
