#pragma once
// A small RAII layer over the SQLite C API: one connection, prepared statements finalized when dropped,
// errors returned as values carrying the library's own message.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace fennox::store {

struct SqliteError {
    int code = 0;
    std::string message;
};

class Statement;

class Connection {
public:
    // Opens (creating when missing) read-write with URI names, without SQLite's own mutex: the caller
    // serialises use. The busy timeout is set before anything touches the file, so a second process
    // opening it at the same moment waits instead of failing.
    static std::expected<Connection, SqliteError> open(const std::filesystem::path& path, int busy_timeout_ms);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs a batch of statements that return no rows.
    std::expected<void, SqliteError> exec(std::string_view sql);
    std::expected<Statement, SqliteError> prepare(std::string_view sql);

    SqliteError last_error() const;
    // Whether SQLite opened the file for reading only (it does so, silently, when the file cannot be
    // written).
    bool read_only() const;
    sqlite3* raw() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    std::expected<void, SqliteError> bind(int index, std::int64_t value);
    std::expected<void, SqliteError> bind(int index, std::string_view value);

    // Advances: true when a row is ready, false when the statement is done.
    std::expected<bool, SqliteError> step();

    // Column readers that refuse a value of another storage class (or NULL).
    std::expected<std::int64_t, SqliteError> integer(int column) const;
    std::expected<std::string, SqliteError> text(int column) const;
    // The index of a result column by name.
    std::optional<int> column_index(std::string_view name) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace fennox::store
