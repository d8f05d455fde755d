/*
 * Brings a SQLite database up to the current schema and records each applied version in
 * schema_migrations. run() creates that table if needed, reads the highest recorded version and
 * hands each later migration to apply_one, which makes the schema change and its record in one
 * transaction. A failure stops the run, but migrations committed earlier stay, so the next run
 * resumes after them. holds_unrecorded_tables changes nothing and tells a foreign database from a
 * new or migrated one.
 */
#include "store/migrations.hpp"

#include <string>

#include "app/log.hpp"

namespace fennox::store::migrations {

namespace {

// SQLite acts on ON DELETE CASCADE only for connections that have foreign keys switched on.
// AUTOINCREMENT keeps the id of a deleted row from being given out again.
constexpr std::string_view kMigration1 = R"sql(
-- sites, services and blueprints
CREATE TABLE sites (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    domain TEXT NOT NULL UNIQUE,
    path TEXT NOT NULL,
    php_version TEXT NOT NULL,
    web_server TEXT NOT NULL DEFAULT 'nginx',
    db_version TEXT NOT NULL,
    db_name TEXT NOT NULL,
    http_port INTEGER NOT NULL,
    https_port INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'stopped',
    xdebug_enabled INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
    CHECK (http_port BETWEEN 1 AND 65535),
    CHECK (https_port BETWEEN 1 AND 65535)
);
CREATE UNIQUE INDEX idx_sites_http_port ON sites(http_port);
CREATE UNIQUE INDEX idx_sites_https_port ON sites(https_port);
CREATE TABLE services (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    pid INTEGER,
    port INTEGER,
    status TEXT NOT NULL DEFAULT 'stopped',
    UNIQUE (site_id, kind)
);
CREATE INDEX idx_services_site ON services(site_id);
CREATE TABLE blueprints (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    php_version TEXT NOT NULL,
    wp_version TEXT NOT NULL,
    plugins_json TEXT NOT NULL DEFAULT '[]',
    settings_json TEXT NOT NULL DEFAULT '{}'
);
)sql";

// Every site made before this ran MariaDB, which is also the default for new ones.
constexpr std::string_view kMigration2 = "ALTER TABLE sites ADD COLUMN db_engine TEXT NOT NULL DEFAULT 'mariadb';";

// Sites made before this were provisioned with https addresses; new sites always write the flag.
constexpr std::string_view kMigration3 = "ALTER TABLE sites ADD COLUMN https INTEGER NOT NULL DEFAULT 1;";

// Versions must ascend in list order, and a new entry needs a number above the last, because run()
// skips whatever is not above the recorded maximum.
constexpr Migration kAll[] = {{1, kMigration1}, {2, kMigration2}, {3, kMigration3}};

std::expected<bool, SqliteError> is_applied(Connection& db, std::int64_t version) {
    auto stmt = db.prepare("SELECT 1 FROM schema_migrations WHERE version = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind(1, version); !b) return std::unexpected(b.error());
    // The step yields true when a row came back, meaning the version is recorded, and false when
    // there was none.
    return stmt->step();
}

// Success with applied left false means that the version was already recorded once the write lock
// was held.
std::expected<void, SqliteError> apply_one(Connection& db, const Migration& m, bool& applied) {
    applied = false;
    // IMMEDIATE takes the write lock up front (waiting out another writer through the busy timeout),
    // so the check below and the changes after it see the same schema.
    if (auto b = db.exec("BEGIN IMMEDIATE"); !b) return b;
    // Called on the spot, so every early return inside leads to the single rollback or commit
    // below. An already recorded version returns success and merely commits an empty transaction.
    auto body = [&]() -> std::expected<void, SqliteError> {
        auto done = is_applied(db, m.version);
        if (!done) return std::unexpected(done.error());
        if (*done) return {};
        // SQLite's schema changes are transactional: if a later statement or the record insert
        // fails, the rollback also removes the tables and columns made here.
        if (auto r = db.exec(m.sql); !r) return r;
        auto ins = db.prepare("INSERT INTO schema_migrations (version) VALUES (?1)");
        if (!ins) return std::unexpected(ins.error());
        if (auto b = ins->bind(1, m.version); !b) return b;
        if (auto s = ins->step(); !s) return std::unexpected(s.error());
        applied = true;
        return {};
    }();
    if (!body) {
        (void)db.exec("ROLLBACK");
        applied = false;
        return body;
    }
    // A commit can fail too, for instance on a full disk. By then applied may be true, so it is
    // reset along with the rollback.
    if (auto c = db.exec("COMMIT"); !c) {
        (void)db.exec("ROLLBACK");
        applied = false;
        return c;
    }
    return {};
}

// Expects a query that yields exactly one row, as COUNT(*) without GROUP BY does even for an empty
// table; that is why only a step error is checked.
std::expected<std::int64_t, SqliteError> count(Connection& db, std::string_view sql) {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return stmt->integer(0);
}

}  // namespace

std::expected<bool, SqliteError> holds_unrecorded_tables(Connection& db) {
    // An underscore is a wildcard in LIKE, so it is escaped to match only SQLite's own tables,
    // such as the sqlite_sequence that AUTOINCREMENT creates.
    auto tables = count(db,
                        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name <> 'schema_migrations' "
                        "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    if (!tables) return std::unexpected(tables.error());
    if (*tables == 0) return false;
    // Looked up first because selecting from a missing schema_migrations would be an error rather
    // than a count of zero.
    auto record = count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'");
    if (!record) return std::unexpected(record.error());
    if (*record == 0) return true;
    auto applied = count(db, "SELECT COUNT(*) FROM schema_migrations");
    if (!applied) return std::unexpected(applied.error());
    // An empty record counts as none: run() creates the table before the first migration's
    // transaction, so it can remain after that migration fails.
    return *applied == 0;
}

std::span<const Migration> all() { return kAll; }

std::expected<void, SqliteError> run(Connection& db) { return run(db, all()); }

std::expected<void, SqliteError> run(Connection& db, std::span<const Migration> list) {
    if (auto r = db.exec("CREATE TABLE IF NOT EXISTS schema_migrations ("
                         "version INTEGER PRIMARY KEY, "
                         "applied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')))");
        !r) {
        return r;
    }
    std::int64_t current = 0;
    {
        // COALESCE turns the NULL that MAX gives for an empty table into 0, so a new database gets
        // every version from 1 up. The block ends the statement's lifetime before the migrations
        // start.
        auto stmt = db.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
        if (!stmt) return std::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        auto v = stmt->integer(0);
        if (!v) return std::unexpected(v.error());
        current = *v;
    }
    for (const auto& m : list) {
        // With current at 2, versions 1 and 2 are skipped and 3 runs. If 3 were listed before 2
        // and 2 then failed, the next run would see 3 as the maximum and pass over 2.
        if (m.version <= current) continue;
        bool applied = false;
        if (auto r = apply_one(db, m, applied); !r) return r;
        if (applied) {
            log::info("fennox_store::migrations", "applied migration", {{"version", std::to_string(m.version)}});
        }
    }
    return {};
}

}  // namespace fennox::store::migrations
