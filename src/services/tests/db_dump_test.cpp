// Dump and restore of a site database: against stand-in tools (small scripts that record what they
// were given and answer as told) for what counts as a complete dump, that nothing partial is left
// and the failure texts, and once against this machine's MariaDB for the real command lines and the
// tools' own completion line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/spawn.hpp"
#include "services/db_client.hpp"
#include "services/db_dump.hpp"
#include "services/site_services.hpp"
#include "services/tests/fixture.hpp"
#include "services/tests/fixture_database.hpp"
#include "services/tests/net_helpers.hpp"
#include "supervisor/supervisor.hpp"

namespace fennox::services {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ServicesDbDump : public ::testing::Test {
protected:
    void SetUp() override {
        site_ = tmp_.path() / "site";
        env_ = sample_env(site_);
        fs::create_directories(site_ / "backups");
    }
    // An executable script standing in for a database tool; its arguments go to `name`.args.
    fs::path tool(const std::string& name, const std::string& body) {
        fs::path path = tmp_.path() / "tools" / name;
        spit(path, "#!/bin/sh\necho \"$@\" > '" + args_file(name).string() + "'\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    fs::path args_file(const std::string& name) const { return tmp_.path() / (name + ".args"); }
    std::vector<std::string> backups() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(site_ / "backups")) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dest() const { return site_ / "backups" / "wordpress-6.1.9.sql"; }

    TempDir tmp_;
    fs::path site_;
    SiteRuntimeEnv env_;
    SiteRuntimePlan plan_;
};

TEST_F(ServicesDbDump, ACompleteDumpTakesItsNamePrivately) {
    plan_.db_dump = tool("mariadb-dump", "echo 'CREATE TABLE t (a int);'\necho '-- Dump completed on 2026-01-01'");
    ASSERT_TRUE(dump_database(env_, plan_, dest()));
    EXPECT_EQ(backups(), std::vector<std::string>{"wordpress-6.1.9.sql"});
    EXPECT_EQ(slurp(dest()), "CREATE TABLE t (a int);\n-- Dump completed on 2026-01-01\n");
    struct stat st {};
    ASSERT_EQ(::stat(dest().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(slurp(args_file("mariadb-dump")),
              "--no-defaults --host=127.0.0.1 --port=20080 --user=root --single-transaction --routines --triggers "
              "--events --add-drop-table --add-drop-database --databases wp_blog\n");
}

// Only a finished dump takes the final name; an older complete dump under it is kept otherwise, and
// no partial file is left, neither of this dump nor of an earlier one that was killed.
TEST_F(ServicesDbDump, OnlyAFinishedDumpTakesTheFinalName) {
    struct Case {
        std::string what;
        std::string body;
        std::string want_error;  // empty: success
    };
    const std::string unfinished = "dumping wp_blog did not finish: the dump lacks the completion line of mariadb-dump";
    const std::vector<Case> cases = {
        {"finished", "printf -- '-- MariaDB dump\\nCREATE TABLE t (n INT);\\n-- Dump completed on 2026-01-02 03:04:05\\n'",
         ""},
        {"finished, no date, blank lines after", "printf -- 'CREATE TABLE t (n INT);\\n-- Dump completed\\n\\n\\n'", ""},
        {"nothing written", "exit 0", "dumping wp_blog produced nothing"},
        {"cut short mid-line", "printf 'CREATE TABLE t (n INT);\\nINSERT INTO t VALUES'", unfinished},
        {"cut short after a line", "echo 'CREATE TABLE t (a int);'", unfinished},
        {"completion line not last", "printf -- '-- Dump completed\\nINSERT INTO t VALUES (1);\\n'", unfinished},
        // A full disk: the tool says so and fails after a part was written.
        {"disk full", "echo 'INSERT'\necho 'mariadb-dump: Got errno 28 on write' >&2\nexit 5",
         "dumping wp_blog failed: mariadb-dump: Got errno 28 on write"},
        {"refused", "printf 'partial' ; echo 'Got error: 28: No space left on device' >&2; exit 5",
         "dumping wp_blog failed: Got error: 28: No space left on device"},
        {"silent failure", "exit 2", "dumping wp_blog failed: exit code 2"},
        {"killed", "printf 'partial'; kill -9 $$", "dumping wp_blog failed: signal 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        spit(dest(), "-- an older complete dump\n-- Dump completed\n");
        // Partial files of earlier dumps of the same name that were killed (an older release named
        // them without the partial mark), and another dump that stays.
        spit(site_ / "backups" / ".wordpress-6.1.9.sql.partial-0123456789abcdef", "half");
        spit(site_ / "backups" / ".wordpress-6.1.9.sql.0123456789abcdef", "half");
        spit(site_ / "backups" / "wordpress-6.0.sql", "another dump\n");
        plan_.db_dump = tool("mariadb-dump", c.body);
        auto got = dump_database(env_, plan_, dest());
        if (!c.want_error.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), c.want_error);
            EXPECT_EQ(slurp(dest()), "-- an older complete dump\n-- Dump completed\n");
        } else {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_THAT(slurp(dest()), HasSubstr("CREATE TABLE t (n INT);\n-- Dump completed"));
            struct stat st {};
            ASSERT_EQ(::stat(dest().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
        EXPECT_EQ(backups(), (std::vector<std::string>{"wordpress-6.0.sql", "wordpress-6.1.9.sql"}));
    }
}

// The partial file the tool writes into while it runs is private from the start and carries the
// name that the owners of dump folders clear after a kill.
TEST_F(ServicesDbDump, TheFileBeingWrittenIsAPrivatePartialFile) {
    const fs::path seen = tmp_.path() / "seen";
    plan_.db_dump = tool("mariadb-dump", "for f in '" + (site_ / "backups").string() + "'/.*; do stat -c '%a %n' \"$f\"; done > '" +
                                             seen.string() + "'\necho '-- Dump completed'");
    ASSERT_TRUE(dump_database(env_, plan_, dest()));
    std::vector<std::string> partials;
    std::istringstream lines(slurp(seen));
    for (std::string line; std::getline(lines, line);) {
        const std::string name = fs::path(line.substr(line.find(' ') + 1)).filename();
        if (name == "." || name == "..") continue;
        EXPECT_TRUE(line.starts_with("600 ")) << line;
        EXPECT_TRUE(is_partial_dump_name(name)) << name;
        partials.push_back(name);
    }
    EXPECT_EQ(partials.size(), 1u);
    EXPECT_EQ(backups(), std::vector<std::string>{"wordpress-6.1.9.sql"});
}

TEST_F(ServicesDbDump, MakesItsFolderAndReportsAToolThatCannotStart) {
    plan_.db_dump = tmp_.path() / "tools/missing-dump";
    const fs::path file = site_ / "db-export" / "mariadb-10.11.19.sql";
    auto missing = dump_database(env_, plan_, file);
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message(), HasSubstr("database dump: "));
    EXPECT_THAT(missing.error().message(), HasSubstr("No such file or directory (os error 2)"));
    ASSERT_TRUE(fs::is_directory(file.parent_path()));
    EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), IsEmpty());
}

TEST_F(ServicesDbDump, RestoreFeedsTheFileToTheClientAsRoot) {
    const fs::path received = tmp_.path() / "received.sql";
    plan_.db_client = tool("mariadb", "cat > '" + received.string() + "'");
    spit(dest(), "DROP DATABASE IF EXISTS `wp_blog`;\n-- Dump completed\n");
    ASSERT_TRUE(restore_database(env_, plan_, dest()));
    EXPECT_EQ(slurp(received), slurp(dest()));
    EXPECT_EQ(slurp(args_file("mariadb")),
              "--no-defaults --host=127.0.0.1 --port=20080 --connect-timeout=10 --user=root\n");

    // The sandbox command of newer MariaDB dump tools, which older clients and MySQL's refuse, is
    // left out; the same text anywhere else stays.
    spit(dest(), "/*M!999999\\- enable the sandbox mode */\n-- MariaDB dump\n/*M!999999\\- enable the sandbox mode */\n");
    ASSERT_TRUE(restore_database(env_, plan_, dest()));
    EXPECT_EQ(slurp(received), "-- MariaDB dump\n/*M!999999\\- enable the sandbox mode */\n");
}

TEST_F(ServicesDbDump, RestoreReportsTheClientsComplaintAndAMissingFile) {
    spit(dest(), "CREATE TABLE t (n INT);\n-- Dump completed\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"echo 'ERROR 2002: cannot connect' >&2\nexit 1", "restoring wp_blog failed: ERROR 2002: cannot connect"},
        {"cat >/dev/null; echo 'ERROR 1064 (42000) at line 3: syntax' >&2; exit 1",
         "restoring wp_blog failed: ERROR 1064 (42000) at line 3: syntax"},
        {"cat >/dev/null; exit 3", "restoring wp_blog failed: exit code 3"},
    };
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(body);
        plan_.db_client = tool("mariadb", body);
        auto failed = restore_database(env_, plan_, dest());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), message);
    }
    auto missing = restore_database(env_, plan_, site_ / "backups" / "missing.sql");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message(), HasSubstr("io: opening"));
}

TEST(ServicesDbDumpNames, PartialFilesAreKnownByTheirMark) {
    EXPECT_TRUE(is_partial_dump_name(".wordpress-6.1.9.sql.partial-0123456789abcdef"));
    EXPECT_FALSE(is_partial_dump_name("wordpress-6.1.9.sql"));
    EXPECT_FALSE(is_partial_dump_name("x.partial-1"));
}

// The real tools: the arguments are ones they accept, the dump ends with their completion line,
// and a fresh data folder takes the restore.
using ServicesDbDumpRealServer = FixtureDatabaseTest;

TEST_F(ServicesDbDumpRealServer, CarriesContentFromOneDataFolderToAFreshOne) {
    auto& db = *db_;
    auto& [env, plan, sup] = db;
    db.sql("CREATE TABLE wp_fixture.posts (id INT PRIMARY KEY, title TEXT) CHARACTER SET utf8mb4;"
        "INSERT INTO wp_fixture.posts VALUES (1, 'Known title \xE2\x9C\x93'), (2, 'it''s \\\\ here');");
    const auto dump = env.site_dir / "db-export" / "mariadb.sql";
    auto dumped = dump_database(env, plan, dump);
    ASSERT_TRUE(dumped) << dumped.error().message();
    ASSERT_TRUE(stop_site_services(env, sup));

    fs::rename(env.site_dir / "db", env.site_dir / "db.aside");
    ASSERT_TRUE(start_site_database(env, sup, plan));
    EXPECT_EQ(db.sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'wp_fixture'"), "0\n");
    ASSERT_TRUE(restore_database(env, plan, dump));
    EXPECT_EQ(db.sql("SELECT title FROM wp_fixture.posts ORDER BY id"), "Known title \xE2\x9C\x93\nit's \\\\ here\n");
}

}  // namespace
}  // namespace fennox::services
