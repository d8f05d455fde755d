#include "store/store.hpp"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "store/db_file_errors.hpp"
#include "store/migrations.hpp"

namespace fennox {

namespace fs = std::filesystem;

namespace {

// Switching a new file to the write-ahead journal needs the file to itself, and SQLite answers
// "database is locked" at once (without its busy handler) while another process opens it too. So the
// switch is retried in fixed steps for as long as the busy timeout would have waited.
std::expected<void, store::SqliteError> set_wal(store::Connection& db) {
    constexpr int kStepMs = 50;
    constexpr int kTries = 5000 / kStepMs;
    for (int attempt = 0;; ++attempt) {
        auto r = db.exec("PRAGMA journal_mode = WAL");
        if (r) return r;
        bool busy = (r.error().code & 0xff) == 5 /* SQLITE_BUSY */;
        if (!busy || attempt + 1 >= kTries) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    }
}

// Reads every page of the file once (a few kilobytes for fennox's state): a file cut short or
// overwritten in part fails here, at opening, instead of at whichever later query reaches the page.
std::expected<void, store::SqliteError> check_intact(store::Connection& db) {
    auto stmt = db.prepare("PRAGMA quick_check");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    auto verdict = *row ? stmt->text(0) : std::expected<std::string, store::SqliteError>(std::string());
    if (!verdict) return std::unexpected(verdict.error());
    if (*verdict != "ok") return std::unexpected(store::SqliteError{11 /* SQLITE_CORRUPT */, *verdict});
    return {};
}

// Opens the connection and brings the schema up to date. A failure is SQLite's error, or sets
// `unmigratable` when the file holds tables without a record of migrations.
std::expected<store::Connection, store::SqliteError> open_connection(const fs::path& path, bool& unmigratable) {
    auto db = store::Connection::open(path, 5000);
    if (!db) return db;
    // SQLite falls back to reading only when the file cannot be written; every command may write.
    if (db->read_only()) {
        return std::unexpected(store::SqliteError{8 /* SQLITE_READONLY */, "attempt to write a readonly database"});
    }
    // Checked before anything is written: a file found wanting is left exactly as it was.
    if (auto r = check_intact(*db); !r) return std::unexpected(r.error());
    auto unrecorded = store::migrations::holds_unrecorded_tables(*db);
    if (!unrecorded) return std::unexpected(unrecorded.error());
    if (*unrecorded) {
        unmigratable = true;
        return std::unexpected(store::SqliteError{});
    }
    if (auto r = set_wal(*db); !r) return std::unexpected(r.error());
    if (auto r = db->exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;"); !r) {
        return std::unexpected(r.error());
    }
    if (auto r = store::migrations::run(*db); !r) return std::unexpected(r.error());
    return db;
}

}  // namespace

std::expected<Store, StoreError> Store::open(const fs::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) {
        return std::unexpected(
            StoreError::io_on("creating", path.parent_path().string(), platform::os_error_text(ec.value())));
    }
    bool unmigratable = false;
    auto db = open_connection(path, unmigratable);
    // Each failure of the file itself names it and says what to do.
    if (unmigratable) return std::unexpected(store::unmigratable_database(path));
    if (!db) return std::unexpected(store::open_failure(path, db.error()));
    return Store(std::move(*db));
}

}  // namespace fennox
