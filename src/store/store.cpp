#include "store/store.hpp"

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/os_error.hpp"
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

}  // namespace

std::expected<Store, StoreError> Store::open(const fs::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(StoreError::io(platform::os_error_text(ec.value())));
    auto db = store::Connection::open(path, 5000);
    if (!db) return std::unexpected(StoreError::sqlite(db.error()));
    if (auto r = set_wal(*db); !r) return std::unexpected(StoreError::sqlite(r.error()));
    if (auto r = db->exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;"); !r) {
        return std::unexpected(StoreError::sqlite(r.error()));
    }
    if (auto r = store::migrations::run(*db); !r) return std::unexpected(StoreError::sqlite(r.error()));
    return Store(std::move(*db));
}

}  // namespace fennox
