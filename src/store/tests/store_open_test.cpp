/*
 * Checks what Store::open does with the state database it finds: none yet, an older or newer
 * schema, tables it does not know, a damaged file, one it may not write, and several processes
 * opening it at once. The tests prepare the file in a temporary directory, open the store, then
 * compare the error text, the migration record or the file's bytes with what is expected. Two
 * tests fork, one to open the file under another account when run as root, one to let processes
 * race. Their children leave through _exit, which skips the destructors and so leaves the parent's
 * temporary directory alone.
 */
#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fd.hpp"
#include "store/migrations.hpp"
#include "store/tests/store_fixture.hpp"

using namespace fennox;
using namespace fennox::test_support;
namespace fs = std::filesystem;

namespace {

// A database with only version 1 recorded and one site stored. Its sites table has neither
// db_engine nor https, the two columns the upgrade test reads afterwards.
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

// Reads the record over a connection of its own, so it sees what was committed. If the query
// cannot be prepared, for example because the table is missing, the list is empty; a failed step
// ends it early.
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
    // The folder data does not exist yet, so the open has to create it as well as the file.
    auto file = tmp / "data" / "fennox.sqlite3";
    {
        // The block destroys this store before the file is examined and opened again.
        auto store = Store::open(file);
        ASSERT_TRUE(store) << store.error().message();
    }
    EXPECT_EQ(versions(file), (std::vector<std::int64_t>{1, 2, 3}));
    // GLOB has to match the whole text, so a stamp in another form would bring the count below 3,
    // one for each migration.
    EXPECT_EQ(raw_int(file, "SELECT COUNT(*) FROM schema_migrations WHERE applied_at GLOB "
                            "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z'"),
              3);
    // This open finds versions 1 to 3 recorded and must neither run nor record them again.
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
    // The old row was stored without these columns, so both values come from the migrations that
    // added them.
    EXPECT_EQ((*sites)[0].db_engine, "mariadb");
    EXPECT_TRUE((*sites)[0].https);
}

// Version 7 lies above the known 3. Versions 1 to 3 are not recorded here, yet they must not be
// run: a gap below the highest recorded version is not taken for a migration still to do, so no
// sites table appears.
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
    // Migration 1 recorded, but its sites table gone: migration 2, which alters it, fails.
    raw_sql(file, "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL DEFAULT '');"
                  "INSERT INTO schema_migrations (version) VALUES (1);"
                  "CREATE TABLE blueprints (id INTEGER PRIMARY KEY);");
    auto store = Store::open(file);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(), "sqlite error: no such table: sites");
    // Version 2 must not be recorded when its changes failed, or a later open would pass over it.
    EXPECT_EQ(versions(file), std::vector<std::int64_t>{1});
    // Migration 1 counts as done, so the open must not run it again to bring its missing tables
    // back.
    EXPECT_EQ(raw_int(file, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('sites', 'services')"), 0);
}

// A file another program made, or one whose record of migrations is gone: its tables would collide
// with the first migration's. It is refused by name, untouched.
TEST(StoreOpen, TablesWithoutAMigrationRecordAreRefusedByName) {
    // The second file does have a schema_migrations table, but no row in it: beside another table,
    // an empty record counts as no record.
    for (const char* sql : {"CREATE TABLE sites (x INTEGER);",
                            "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL "
                            "DEFAULT ''); CREATE TABLE notes (x TEXT);"}) {
        SCOPED_TRACE(sql);
        TempDir tmp;
        auto file = tmp / "fennox.sqlite3";
        raw_sql(file, sql);
        auto store = Store::open(file);
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().message(),
                  "the state database " + file.string() +
                      " holds tables but no record of fennox's schema versions, so it is not one fennox can migrate: "
                      "move it aside with its -wal and -shm files, if any (for example: mkdir " +
                      (tmp / "unknown-state").string() + " && mv " + file.string() + "* " +
                      (tmp / "unknown-state").string() + "/), and the next command starts a new, empty one");
        // The refusal is the store's own finding and not a failed SQLite call, so there is no
        // cause to pass on.
        EXPECT_EQ(store.error().cause(), std::nullopt);
        // Neither input has these tables, so a count above 0 would mean that the first migration
        // had begun.
        EXPECT_EQ(raw_int(file, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('services', 'blueprints')"), 0);
    }
}

// A file that is no SQLite database, and one cut short: every command fails at opening with the file
// named and how to start afresh, SQLite's words as the cause; the file is left as it was.
TEST(StoreOpen, ADamagedFileIsNamedWithWhatToDoAndNotModified) {
    struct Case {
        const char* what;
        std::function<std::string(const fs::path&)> make;  // writes the file, returns its bytes
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"not a database",
         [](const fs::path& file) {
             std::string garbage(8192, '\0');
             // A fixed pattern keeps the runs alike. It begins with the bytes 0 and 138, so the
             // file cannot start with the header text that marks an SQLite database.
             for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
             // The unnamed stream is closed at the end of this statement, so the bytes are in the
             // file before the open reads it.
             std::ofstream(file, std::ios::binary) << garbage;
             return garbage;
         },
         "file is not a database"},
        {"cut short",
         [](const fs::path& file) {
             {
                 // The block closes the store before its file is cut.
                 auto store = Store::open(file);
                 EXPECT_TRUE(store);
                 for (int i = 0; i < 40; ++i) {
                     // Names and ports must be unique, so both port runs count up with i: 10000 to
                     // 10039 and 20000 to 20039.
                     EXPECT_TRUE(store->insert_site(new_site("site" + std::to_string(i), static_cast<std::uint16_t>(
                                                                 10000 + i), static_cast<std::uint16_t>(20000 + i))));
                 }
             }
             // Moves the content of the write-ahead log into the main file, so that the cut below
             // hits the rows and not a file that lacks them.
             raw_sql(file, "PRAGMA wal_checkpoint(TRUNCATE);");
             fs::resize_file(file, fs::file_size(file) / 2);
             // A log left beside the file could supply pages that the cut removed.
             fs::remove(file.string() + "-wal");
             fs::remove(file.string() + "-shm");
             return platform::read_file(file).value_or("");
         },
         "database disk image is malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        auto file = tmp / "fennox.sqlite3";
        // Read after the damage is done, so the later comparison shows only what the open itself
        // changed.
        const std::string before = c.make(file);
        auto store = Store::open(file);
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().message(),
                  "the state database " + file.string() + " is damaged and cannot be read: move it aside with its -wal "
                  "and -shm files, if any (for example: mkdir " + (tmp / "damaged-state").string() + " && mv " +
                  file.string() + "* " + (tmp / "damaged-state").string() + "/), and the next command starts a new, "
                  "empty one. The site folders "
                  "stay as they are, but fennox no longer lists their sites; services that still run from a site "
                  "folder are named by the pid files in its run folder");
        EXPECT_EQ(store.error().cause(), c.cause);
        EXPECT_EQ(platform::read_file(file).value_or(""), before);
        EXPECT_FALSE(fs::exists(tmp / "fennox.sqlite3-wal"));
    }
}

// A data folder or state database this user cannot write: the error names the file and its folder
// once, with SQLite's words as the cause. As root, whom permissions do not stop, the opening runs as
// the account nobody.
TEST(StoreOpen, AFileOrFolderThatCannotBeWrittenIsNamed) {
    struct Case {
        const char* what;
        bool file_exists;
        unsigned folder_mode;
        // Used only when file_exists is set; the first case therefore passes 0.
        unsigned file_mode;
    };
    // The account that will own the folder and run the open. An ordinary user keeps its own ids,
    // so the chown calls below change nothing for it.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (uid == 0) {
        const passwd* pw = ::getpwnam("nobody");
        ASSERT_NE(pw, nullptr) << "running as root needs the account nobody";
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    // In WAL mode SQLite makes files beside the database, so the second case must fail although
    // its file has mode 0644: a folder with 0555 can be entered and listed, but takes no new file.
    for (const Case& c : {Case{"a new file in a folder that cannot be written", false, 0555, 0},
                          Case{"a file in a folder that cannot be written", true, 0555, 0644},
                          Case{"a file that cannot be written", true, 0755, 0444}}) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        // Lets the other account pass through to the data folder, whatever mode the temporary
        // directory was made with.
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
        const fs::path data = tmp / "data";
        const fs::path file = data / "fennox.sqlite3";
        fs::create_directories(data);
        if (c.file_exists) {
            // Creates a complete database while the folder can still be written. The unnamed store
            // is destroyed at the end of the statement.
            ASSERT_TRUE(Store::open(file));
            ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
            // The -wal and -shm files are usually gone after a clean close, so a chown that finds
            // no file is ignored.
            for (const char* beside : {"", "-wal", "-shm"}) (void)::chown((file.string() + beside).c_str(), uid, gid);
        }
        ASSERT_EQ(::chown(data.c_str(), uid, gid), 0);
        // Comes after the file is made, since an ordinary user could not create it in a folder
        // with mode 0555.
        ASSERT_EQ(::chmod(data.c_str(), c.folder_mode), 0);
        int out[2];
        // Carries the child's result back: an expectation that failed in the child would not count
        // in the parent's test run.
        ASSERT_EQ(::pipe(out), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(out[0]);
            if (::geteuid() == 0) {
                // Groups go first, because the process may no longer change them once setuid has
                // given up root. Exit code 3 fails the parent's check, so the open is not tried
                // with root's rights.
                if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(3);
            }
            auto store = Store::open(file);
            // Joins message and cause with a newline to send both through one pipe. A store that
            // opened sends "opened", which fails the prefix check below.
            std::string text = store ? "opened" : store.error().message() + "\n" + store.error().cause().value_or("");
            (void)!::write(out[1], text.data(), text.size());
            _exit(0);
        }
        ::close(out[1]);
        std::string text;
        char buf[512];
        // Ends when read returns 0, which needs each write end closed: the parent has closed its
        // own, and the child's goes when it exits.
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_THAT(text, ::testing::StartsWith("the state database " + file.string() +
                                                " cannot be written: fennox writes the file and makes files beside "
                                                "it in " + data.string() + "; check that this user may write both\n"));
        // The child writes a newline before the cause, so text that ends in one had no cause.
        EXPECT_THAT(text, ::testing::Not(::testing::EndsWith("\n"))) << "SQLite's words are the cause";
    }
}

// The folder is named once, in the message; the cause is the system's own words.
TEST(StoreOpen, UnmakeableFolderIsAnIoError) {
    TempDir tmp;
    // A plain file takes the folder's name, so creating the folder fails even for root.
    std::ofstream(tmp / "data") << "x";
    auto store = Store::open(tmp / "data" / "fennox.sqlite3");
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(), "io error: creating " + (tmp / "data").string() + ": Not a directory (os error 20)");
    EXPECT_EQ(store.error().cause(), "Not a directory (os error 20)");
}

// Two (here: several) first runs at the same moment on a new database file must all succeed.
TEST(StoreOpen, ConcurrentFirstOpensAllSucceed) {
    // The race depends on timing, so it is run ten times, each in a new directory where the file
    // does not exist yet.
    for (int round = 0; round < 10; ++round) {
        TempDir tmp;
        auto file = tmp / "data" / "fennox.sqlite3";
        // A starting gate: the children block reading it, and nothing is ever written. They go on
        // at end of file, which comes when the last write end is closed.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> kids;
        for (int i = 0; i < 6; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                // The child inherited a write end too; if it kept it open, its own read would
                // never reach end of file.
                close(go[1]);
                char c;
                (void)!read(go[0], &c, 1);
                auto store = Store::open(file);
                if (!store) {
                    fprintf(stderr, "open failed: %s\n", store.error().message().c_str());
                    _exit(1);
                }
                // Exit code 1 means the open failed, 2 that it succeeded but the sites could not
                // be listed, as with a schema that is not complete.
                _exit(store->list_sites() ? 0 : 2);
            }
            kids.push_back(pid);
        }
        close(go[0]);
        // Opens the gate, now that the six children have been started.
        close(go[1]);
        for (pid_t k : kids) {
            int status = 0;
            waitpid(k, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        // Six processes may have found the file new, yet each version is recorded once.
        EXPECT_EQ(versions(file), (std::vector<std::int64_t>{1, 2, 3}));
    }
}
