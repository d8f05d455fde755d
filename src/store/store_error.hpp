#pragma once
// The error of the state database and the site store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.hpp"
#include "store/sqlite.hpp"

namespace fennox {

class StoreError {
public:
    enum class Kind { Sqlite, Io, NoFreePort, Other, DatabaseFile };

    static StoreError sqlite(store::SqliteError e) { return {Kind::Sqlite, std::move(e.message), 0, 0}; }
    static StoreError io(std::string os_text) { return {Kind::Io, std::move(os_text), 0, 0}; }
    // An I/O failure on `path` while `doing` it: the message names both, the cause is the system's
    // own text alone, so a printer of causes does not say the path twice.
    static StoreError io_on(std::string_view doing, const std::string& path, std::string os_text) {
        StoreError e{Kind::Io, std::string(doing) + " " + path + ": " + os_text, 0, 0};
        e.cause_ = std::move(os_text);
        return e;
    }
    // `start` exactly as the caller asked, `last` the last port the search covers.
    static StoreError no_free_port(std::uint16_t start, std::uint16_t last) { return {Kind::NoFreePort, {}, start, last}; }
    static StoreError other(std::string text) { return {Kind::Other, std::move(text), 0, 0}; }
    // The state database file itself cannot be used (damaged, not ours, not writable): `text` names
    // the file and says what to do; `cause` is SQLite's own message, when it gave one.
    static StoreError database_file(std::string text, std::optional<std::string> cause) {
        StoreError e{Kind::DatabaseFile, std::move(text), 0, 0};
        e.cause_ = std::move(cause);
        return e;
    }

    Kind kind() const { return kind_; }
    std::string message() const;
    // For NoFreePort, the ports searched: "{start}..={last}".
    std::optional<std::string> searched_range() const;
    // The underlying library or system message, for printers that show causes.
    std::optional<std::string> cause() const;

private:
    StoreError(Kind kind, std::string text, std::uint16_t a, std::uint16_t b)
        : kind_(kind), text_(std::move(text)), start_(a), last_(b) {}
    Kind kind_;
    std::string text_;
    std::uint16_t start_;
    std::uint16_t last_;
    std::optional<std::string> cause_;
};

namespace store {
// A store failure as the site operations report it: Internal with the store's text.
AppError to_app_error(const StoreError& e);
// A new site's port search that failed: PortBusy naming the range searched when the ports ran out
// ("no free port available in range 61536..=61535"); a failure of the database is to_app_error's.
AppError port_search_to_app_error(const StoreError& e);
}  // namespace store

}  // namespace fennox
