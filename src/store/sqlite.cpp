/*
 * Opens a SQLite database, runs SQL on it and reads typed columns, reporting failures as
 * SqliteError values. A Connection owns the database handle and prepares Statements, which borrow
 * it for their error texts and must be gone before it closes. A statement is bound, then stepped,
 * and its columns are read while a step has given a row. Error codes and messages are fetched from
 * the connection after the failing call, so calls from several threads must be serialised by the
 * caller.
 */
#include "store/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <utility>

namespace fennox::store {

namespace {

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

// A value of another storage class than the column is read as is an error, never a silent conversion.
std::optional<SqliteError> expect_type(sqlite3_stmt* stmt, int column, int wanted) {
    // Asked before the value is read, because reading it as another type may convert it in place.
    // NULL is a type of its own and fails as well: a NULL http_port at column 9 read by integer()
    // gives "Invalid column type Null at index: 9, name: http_port".
    int type = sqlite3_column_type(stmt, column);
    if (type == wanted) return std::nullopt;
    return SqliteError{SQLITE_MISMATCH, fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type),
                                                    column, sqlite3_column_name(stmt, column))};
}

}  // namespace

std::expected<Connection, SqliteError> Connection::open(const std::filesystem::path& path, int busy_timeout_ms) {
    const std::string& name = path.native();
    // c_str() ends at the first NUL for SQLite, so such a path would open a different, shorter
    // name.
    if (name.find('\0') != std::string::npos) {
        return std::unexpected(SqliteError{SQLITE_MISUSE, "path contains a NUL character"});
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed.
        // The message is copied first, because closing frees it.
        SqliteError err{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
        sqlite3_close(db);
        return std::unexpected(err);
    }
    // From here on codes carry detail above the low byte, so a test for a basic code must mask
    // with 0xff, as set_wal does.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busy_timeout_ms);
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this test, moving an object onto itself would close the handle and then keep it.
    if (this != &other) {
        sqlite3_close(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}
Connection::~Connection() { sqlite3_close(db_); }

bool Connection::read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }

SqliteError Connection::last_error() const { return {sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)}; }

std::expected<void, SqliteError> Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminated string, which a string_view does not promise.
    std::string text(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        // The message belongs to SQLite, so it is copied into the error before being freed.
        SqliteError err{sqlite3_extended_errcode(db_), msg ? msg : sqlite3_errstr(rc)};
        sqlite3_free(msg);
        return std::unexpected(err);
    }
    return {};
}

std::expected<Statement, SqliteError> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so `sql` needs no terminator. Only its first statement is compiled;
    // batches go through exec.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(last_error());
    return Statement(db_, stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}
Statement::~Statement() { sqlite3_finalize(stmt_); }

std::expected<void, SqliteError> Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
        return std::unexpected(SqliteError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)});
    }
    return {};
}

std::expected<void, SqliteError> Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so `value` need not outlive
    // it. Parameter indexes start at 1, column indexes at 0.
    if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
        return std::unexpected(SqliteError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)});
    }
    return {};
}

std::expected<bool, SqliteError> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(SqliteError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)});
}

std::expected<std::int64_t, SqliteError> Statement::integer(int column) const {
    if (auto err = expect_type(stmt_, column, SQLITE_INTEGER)) return std::unexpected(*err);
    return sqlite3_column_int64(stmt_, column);
}

std::expected<std::string, SqliteError> Statement::text(int column) const {
    if (auto err = expect_type(stmt_, column, SQLITE_TEXT)) return std::unexpected(*err);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The size is asked after the text, so it counts the UTF-8 bytes just fetched, embedded NULs
    // included. The copy is needed because the next step or finalize invalidates the pointer.
    return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<int> Statement::column_index(std::string_view name) const {
    int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
        // The match is exact, case included, and the first of several equal names wins.
        if (name == sqlite3_column_name(stmt_, i)) return i;
    }
    return std::nullopt;
}

}  // namespace fennox::store
