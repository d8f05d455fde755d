#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fd.hpp"
#include "store/migrations.hpp"
#include "store/tests/store_fixture.hpp"

using namespace fennox;
using namespace fennox::test_support;
namespace fs = std::filesystem;

namespace {

const char* kMigration1Only = R"sql(
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
INSERT INTO schema_migrations (version) VALUES (1);
CREATE TABLE sites (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, domain TEXT NOT NULL UNIQUE,
  path TEXT NOT NULL, php_version TEXT NOT NULL, web_server TEXT NOT NULL DEFAULT 'nginx', db_version TEXT NOT NULL,
  db_name TEXT NOT NULL, http_port INTEGER NOT NULL, https_port INTEGER NOT NULL, status TEXT NOT NULL DEFAULT 'stopped',
  xdebug_enabled INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
CREATE TABLE services (id INTEGER PRIMARY KEY AUTOINCREMENT, site_id INTEGER NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  kind TEXT NOT NULL, pid INTEGER, port INTEGER, status TEXT NOT NULL DEFAULT 'stopped', UNIQUE (site_id, kind));
CREATE TABLE blueprints (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, php_version TEXT NOT NULL,
  wp_version TEXT NOT NULL, plugins_json TEXT NOT NULL DEFAULT '[]', settings_json TEXT NOT NULL DEFAULT '{}');
INSERT INTO sites (name, domain, path, php_version, db_version, db_name, http_port, https_port)
  VALUES ('old', 'old.local', '/s/old', '7.4.33', '10.6.1', 'wp_old', 10000, 20000);
)sql";

std::vector<std::int64_t> versions(const fs::path& file) {
    std::vector<std::int64_t> out;
    auto db = store::Connection::open(file, 5000);
    auto st = db->prepare("SELECT version FROM schema_migrations ORDER BY version");
    while (st && st->step().value_or(false)) out.push_back(st->integer(0).value_or(-1));
    return out;
}

}  // namespace

TEST(StoreOpen, FreshFileGetsEveryMigrationOnce) {
    TempDir tmp;
    auto file = tmp / "data" / "fennox.sqlite3";
    {
        auto store = Store::open(file);
        ASSERT_TRUE(store) << store.error().message();
    }
    EXPECT_EQ(versions(file), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(raw_int(file, "SELECT COUNT(*) FROM schema_migrations WHERE applied_at GLOB "
                            "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z'"),
              3);
    auto again = Store::open(file);
    ASSERT_TRUE(again);
    EXPECT_EQ(versions(file), (std::vector<std::int64_t>{1, 2, 3}));
    // The journal mode is kept in the file.
    EXPECT_EQ(raw_int(file, "SELECT COUNT(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);
}

TEST(StoreOpen, OlderSchemaGetsOnlyTheMissingMigrations) {
    TempDir tmp;
    auto file = tmp / "fennox.sqlite3";
    raw_sql(file, kMigration1Only);
    auto store = Store::open(file);
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(versions(file), (std::vector<std::int64_t>{1, 2, 3}));
    auto sites = store->list_sites();
    ASSERT_TRUE(sites);
    ASSERT_EQ(sites->size(), 1u);
    EXPECT_EQ((*sites)[0].db_engine, "mariadb");
    EXPECT_TRUE((*sites)[0].https);
}

TEST(StoreOpen, NewerSchemaIsUsedUnchanged) {
    TempDir tmp;
    auto file = tmp / "fennox.sqlite3";
    raw_sql(file, "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL DEFAULT '');"
                  "INSERT INTO schema_migrations (version) VALUES (7);");
    ASSERT_TRUE(Store::open(file));
    EXPECT_EQ(versions(file), (std::vector<std::int64_t>{7}));
    EXPECT_EQ(raw_int(file, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sites'"), 0);
}

TEST(StoreOpen, FailedMigrationLeavesNothingOfItself) {
    TempDir tmp;
    auto file = tmp / "fennox.sqlite3";
    raw_sql(file, "CREATE TABLE sites (x INTEGER);");
    auto store = Store::open(file);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(), "sqlite error: table sites already exists");
    EXPECT_EQ(versions(file), std::vector<std::int64_t>{});
    EXPECT_EQ(raw_int(file, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('services', 'blueprints')"), 0);
}

TEST(StoreOpen, CorruptFileIsReportedAndNotModified) {
    TempDir tmp;
    auto file = tmp / "fennox.sqlite3";
    std::string garbage(8192, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
    std::ofstream(file, std::ios::binary) << garbage;
    auto store = Store::open(file);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(), "sqlite error: file is not a database");
    EXPECT_EQ(platform::read_file(file).value_or(""), garbage);
    EXPECT_FALSE(fs::exists(tmp / "fennox.sqlite3-wal"));
}

TEST(StoreOpen, UnmakeableFolderIsAnIoError) {
    TempDir tmp;
    std::ofstream(tmp / "data") << "x";
    auto store = Store::open(tmp / "data" / "fennox.sqlite3");
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message().rfind("io error: ", 0), 0u) << store.error().message();
}

// Two (here: several) first runs at the same moment on a new database file must all succeed.
TEST(StoreOpen, ConcurrentFirstOpensAllSucceed) {
    for (int round = 0; round < 10; ++round) {
        TempDir tmp;
        auto file = tmp / "data" / "fennox.sqlite3";
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> kids;
        for (int i = 0; i < 6; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                close(go[1]);
                char c;
                (void)!read(go[0], &c, 1);
                auto store = Store::open(file);
                if (!store) {
                    fprintf(stderr, "open failed: %s\n", store.error().message().c_str());
                    _exit(1);
                }
                _exit(store->list_sites() ? 0 : 2);
            }
            kids.push_back(pid);
        }
        close(go[0]);
        close(go[1]);
        for (pid_t k : kids) {
            int status = 0;
            waitpid(k, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        EXPECT_EQ(versions(file), (std::vector<std::int64_t>{1, 2, 3}));
    }
}
