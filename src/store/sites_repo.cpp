// The site rows of the store.
#include <fmt/format.h>
#include <functional>

#include "store/site_ports.hpp"
#include "store/store.hpp"

namespace fennox {

namespace {

// Shared by each SELECT below and by the INSERT's RETURNING, so the rows that reach collect carry
// the names SiteColumns looks up. It is a macro so that it can be joined to the neighbouring
// string literals. A column added here also needs a lookup in SiteColumns and a read in
// site_from_row.
#define FENNOX_SITE_COLUMNS \
    "id,name,domain,path,php_version,web_server,db_engine,db_version,db_name,http_port,https_port,https,status," \
    "xdebug_enabled,created_at,updated_at"

using store::SqliteError;
using store::Statement;

// Rewraps a SQLite result as a store result: the value is moved through, the error becomes a
// StoreError of kind Sqlite that keeps only the message.
template <typename T>
std::expected<T, StoreError> lift(std::expected<T, SqliteError> r) {
    if (!r) return std::unexpected(StoreError::sqlite(r.error()));
    return std::move(*r);
}

// The statement's column of each field, found by name once per statement rather than once per
// field of every row (a listing of hundreds of sites spent most of its time there).
struct SiteColumns {
    explicit SiteColumns(const Statement& st) {
        // A name the statement does not select becomes -1, which is no valid column index, so the
        // statement must select all of FENNOX_SITE_COLUMNS.
        auto col = [&](const char* name) { return st.column_index(name).value_or(-1); };
        id = col("id");
        name = col("name");
        domain = col("domain");
        path = col("path");
        php_version = col("php_version");
        web_server = col("web_server");
        db_engine = col("db_engine");
        db_version = col("db_version");
        db_name = col("db_name");
        http_port = col("http_port");
        https_port = col("https_port");
        https = col("https");
        status = col("status");
        xdebug_enabled = col("xdebug_enabled");
        created_at = col("created_at");
        updated_at = col("updated_at");
    }
    int id, name, domain, path, php_version, web_server, db_engine, db_version, db_name, http_port, https_port, https,
        status, xdebug_enabled, created_at, updated_at;
};

// Reads a row by column name; a value of the wrong storage class fails the operation.
std::expected<Site, SqliteError> site_from_row(const Statement& st, const SiteColumns& c) {
    Site s;
    auto text = [&](int column, std::string& out) -> std::expected<void, SqliteError> {
        auto v = st.text(column);
        if (!v) return std::unexpected(v.error());
        out = std::move(*v);
        return {};
    };
    auto id = st.integer(c.id);
    if (!id) return std::unexpected(id.error());
    s.id = *id;
    // The first entry is spelled std::pair because it fixes the element type of the list; the
    // other braces convert to it. Each pair ties a column index to the member that receives its
    // text, and the first column that fails ends the read.
    for (auto [column, field] : {std::pair{c.name, &s.name}, {c.domain, &s.domain}, {c.path, &s.path},
                                 {c.php_version, &s.php_version}, {c.web_server, &s.web_server},
                                 {c.db_engine, &s.db_engine}, {c.db_version, &s.db_version}, {c.db_name, &s.db_name},
                                 {c.created_at, &s.created_at}, {c.updated_at, &s.updated_at}}) {
        if (auto r = text(column, *field); !r) return std::unexpected(r.error());
    }
    auto http = st.integer(c.http_port);
    if (!http) return std::unexpected(http.error());
    auto https_port = st.integer(c.https_port);
    if (!https_port) return std::unexpected(https_port.error());
    s.http_port = static_cast<std::uint16_t>(*http);
    s.https_port = static_cast<std::uint16_t>(*https_port);
    auto https = st.integer(c.https);
    if (!https) return std::unexpected(https.error());
    // Any non-zero integer counts as true. A NULL or text value has already failed in integer().
    s.https = *https != 0;
    auto xdebug = st.integer(c.xdebug_enabled);
    if (!xdebug) return std::unexpected(xdebug.error());
    s.xdebug_enabled = *xdebug != 0;
    // Read into a local string first, because the site holds a parsed status and not the stored
    // text.
    std::string status;
    if (auto r = text(c.status, status); !r) return std::unexpected(r.error());
    s.status = site_status_parse(status);
    return s;
}

// Steps the statement until it is done and returns the rows in the order SQLite gives them. No
// rows is a success with an empty vector; an error partway drops the rows read so far. The
// statement must already be bound.
std::expected<std::vector<Site>, SqliteError> collect(Statement& st) {
    // Needs only the prepared statement, so it is done before the first step and serves every row.
    const SiteColumns columns(st);
    std::vector<Site> out;
    for (;;) {
        auto row = st.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        auto site = site_from_row(st, columns);
        if (!site) return std::unexpected(site.error());
        out.push_back(std::move(*site));
    }
}

// Shared by the single-site lookups: prepare, let `bind` set the parameters, collect, keep the
// first row. The caller must hold the mutex. `bind` runs before this returns, so it may capture
// the caller's arguments by reference.
std::expected<std::optional<Site>, StoreError> one_site(store::Connection& db, std::string_view sql,
                                                        const std::function<std::expected<void, SqliteError>(Statement&)>& bind) {
    auto st = db.prepare(sql);
    if (!st) return std::unexpected(StoreError::sqlite(st.error()));
    if (auto b = bind(*st); !b) return std::unexpected(StoreError::sqlite(b.error()));
    auto rows = collect(*st);
    if (!rows) return std::unexpected(StoreError::sqlite(rows.error()));
    // An unknown site is a success holding an empty optional, which keeps it apart from a failed
    // query.
    if (rows->empty()) return std::optional<Site>();
    return std::optional<Site>(std::move(rows->front()));
}

}  // namespace

std::expected<std::vector<Site>, StoreError> Store::list_sites() {
    // Declared before the statement, so the statement is finalized before the mutex is released.
    // The connection is opened without SQLite's own mutex, so finalizing must happen under this
    // lock too.
    std::lock_guard lock(mutex_);
    auto st = db_.prepare("SELECT " FENNOX_SITE_COLUMNS " FROM sites ORDER BY name");
    if (!st) return std::unexpected(StoreError::sqlite(st.error()));
    return lift(collect(*st));
}

std::expected<std::optional<Site>, StoreError> Store::get_site(std::int64_t id) {
    std::lock_guard lock(mutex_);
    return one_site(db_, "SELECT " FENNOX_SITE_COLUMNS " FROM sites WHERE id = ?1",
                    [&](Statement& st) { return st.bind(1, id); });
}

std::expected<std::optional<Site>, StoreError> Store::get_site_by_domain(std::string_view domain) {
    std::lock_guard lock(mutex_);
    return one_site(db_, "SELECT " FENNOX_SITE_COLUMNS " FROM sites WHERE domain = ?1",
                    [&](Statement& st) { return st.bind(1, domain); });
}

std::expected<Site, StoreError> Store::insert_site(const NewSite& n) {
    std::lock_guard lock(mutex_);
    // IMMEDIATE takes the write lock at the start, so waiting for another process's writer happens
    // here and not halfway through the insert.
    if (auto b = db_.exec("BEGIN IMMEDIATE"); !b) return std::unexpected(StoreError::sqlite(b.error()));
    // Run on the spot as a lambda so that each early return inside it leads to the single ROLLBACK
    // below. Leaving it also finalizes the statement before COMMIT or ROLLBACK runs.
    auto result = [&]() -> std::expected<Site, SqliteError> {
        // RETURNING hands back the row as stored, including columns that are not bound here: id,
        // status, xdebug_enabled and the two timestamps.
        auto st = db_.prepare(
            "INSERT INTO sites (name,domain,path,php_version,web_server,db_engine,db_version,db_name,http_port,"
            "https_port,https) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11) RETURNING " FENNOX_SITE_COLUMNS);
        if (!st) return std::unexpected(st.error());
        // One counter runs through both loops: the eight texts take ?1 to ?8 and the three
        // integers ?9 to ?11. The order of both lists must therefore match the column list of the
        // INSERT.
        int i = 1;
        for (std::string_view t : {std::string_view(n.name), std::string_view(n.domain), std::string_view(n.path),
                                   std::string_view(n.php_version), std::string_view(n.web_server),
                                   std::string_view(n.db_engine), std::string_view(n.db_version),
                                   std::string_view(n.db_name)}) {
            if (auto b = st->bind(i++, t); !b) return std::unexpected(b.error());
        }
        for (std::int64_t v : {std::int64_t(n.http_port), std::int64_t(n.https_port), std::int64_t(n.https ? 1 : 0)}) {
            if (auto b = st->bind(i++, v); !b) return std::unexpected(b.error());
        }
        auto rows = collect(*st);
        if (!rows) return std::unexpected(rows.error());
        // The code is 0 because SQLite itself reported no failure. Returning an error still makes
        // the caller below roll back.
        if (rows->size() != 1) return std::unexpected(SqliteError{0, "Query returned no rows"});
        return std::move(rows->front());
    }();
    // The result of ROLLBACK is dropped so that the caller gets the error that caused it.
    if (!result) {
        (void)db_.exec("ROLLBACK");
        return std::unexpected(StoreError::sqlite(result.error()));
    }
    // A COMMIT that fails, for instance because the database is busy, can leave the transaction
    // open. Rolling back ends it; otherwise the next BEGIN on this shared connection would fail.
    if (auto c = db_.exec("COMMIT"); !c) {
        (void)db_.exec("ROLLBACK");
        return std::unexpected(StoreError::sqlite(c.error()));
    }
    return std::move(*result);
}

// Answers yes or no, not a count. A site on HTTP 8080 and HTTPS 8443 also holds 9080, 10080, 11080
// and 12080, so asking for 10080 gives true and asking for 8081 gives false if no other site holds
// it.
std::expected<bool, StoreError> Store::count_sites_using_port(std::uint16_t port) {
    std::lock_guard lock(mutex_);
    // A site holds its two ports and the ones its services take above its HTTP port.
    auto st = db_.prepare(
        "SELECT COUNT(*) FROM sites WHERE ?1 IN (http_port, https_port, http_port + ?2, http_port + ?3, "
        "http_port + ?4, http_port + ?5)");
    if (!st) return std::unexpected(StoreError::sqlite(st.error()));
    if (auto b = st->bind(1, std::int64_t(port)); !b) return std::unexpected(StoreError::sqlite(b.error()));
    // The four offsets fill ?2 to ?5, so the SQL above must gain or lose a placeholder whenever
    // derived_port_offsets changes length.
    int index = 2;
    for (const auto offset : derived_port_offsets) {
        if (auto b = st->bind(index++, std::int64_t(offset)); !b) return std::unexpected(StoreError::sqlite(b.error()));
    }
    // COUNT(*) without grouping yields one row even for an empty table, so only an error is
    // checked before column 0 is read.
    auto row = st->step();
    if (!row) return std::unexpected(StoreError::sqlite(row.error()));
    auto n = st->integer(0);
    if (!n) return std::unexpected(StoreError::sqlite(n.error()));
    return *n > 0;
}

// Runs one statement that returns no rows, with `id` as ?1 and `texts` as ?2 onwards in list
// order. It takes the mutex itself, which is not recursive, so a caller must not hold it. An id
// that matches no row is still a success, since the number of changed rows is not looked at.
std::expected<void, StoreError> Store::update(std::int64_t id, std::string_view sql,
                                              std::initializer_list<std::string_view> texts) {
    std::lock_guard lock(mutex_);
    auto st = db_.prepare(sql);
    if (!st) return std::unexpected(StoreError::sqlite(st.error()));
    if (auto b = st->bind(1, id); !b) return std::unexpected(StoreError::sqlite(b.error()));
    int i = 2;
    for (auto t : texts) {
        if (auto b = st->bind(i++, t); !b) return std::unexpected(StoreError::sqlite(b.error()));
    }
    if (auto done = st->step(); !done) return std::unexpected(StoreError::sqlite(done.error()));
    return {};
}

std::expected<void, StoreError> Store::delete_site(std::int64_t id) {
    return update(id, "DELETE FROM sites WHERE id = ?1", {});
}

// Ends an UPDATE: it starts with a comma, so it must follow at least one assignment, and it
// carries the WHERE, without which every site would be changed. The time is UTC in whole seconds.
#define FENNOX_TOUCH ", updated_at = strftime('%Y-%m-%dT%H:%M:%SZ','now') WHERE id = ?1"

std::expected<void, StoreError> Store::update_domain(std::int64_t id, std::string_view domain) {
    return update(id, "UPDATE sites SET domain = ?2" FENNOX_TOUCH, {domain});
}

std::expected<void, StoreError> Store::update_database(std::int64_t id, std::string_view engine,
                                                       std::string_view version) {
    // Engine and version change in one statement, so no reader sees the new engine beside the old
    // version.
    return update(id, "UPDATE sites SET db_engine = ?2, db_version = ?3" FENNOX_TOUCH, {engine, version});
}

std::expected<void, StoreError> Store::update_web_server(std::int64_t id, std::string_view web_server) {
    return update(id, "UPDATE sites SET web_server = ?2" FENNOX_TOUCH, {web_server});
}

std::expected<void, StoreError> Store::update_php_version(std::int64_t id, std::string_view php_version) {
    return update(id, "UPDATE sites SET php_version = ?2" FENNOX_TOUCH, {php_version});
}

std::expected<void, StoreError> Store::update_status(std::int64_t id, SiteStatus status) {
    // Stored as text that site_from_row later passes to site_status_parse, so the two functions
    // must agree on the spellings.
    return update(id, "UPDATE sites SET status = ?2" FENNOX_TOUCH, {site_status_str(status)});
}

std::expected<void, StoreError> Store::update_https(std::int64_t id, bool https) {
    // The flag is an integer column: bound as 0 or 1 through SQL so the parameter stays text-free.
    return update(id, https ? "UPDATE sites SET https = 1" FENNOX_TOUCH : "UPDATE sites SET https = 0" FENNOX_TOUCH, {});
}

}  // namespace fennox
