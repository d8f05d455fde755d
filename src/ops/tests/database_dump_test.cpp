// The dump and restore of a site database: against stand-in tools (scripts that write what a case
// needs) for the rules of the dump file and the failure texts, and once against this machine's
// MariaDB for the real command lines and the tools' own completion line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/tests/temp_dir.hpp"
#include "app/tests/text_files.hpp"
#include "ops/database_dump.hpp"
#include "platform/spawn.hpp"
#include "services/db_client.hpp"
#include "services/site_services.hpp"
#include "services/tests/fixture.hpp"
#include "services/tests/net_helpers.hpp"
#include "supervisor/supervisor.hpp"

namespace fennox::ops {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test_support::read_text;
using test_support::write_text;

class DatabaseDump : public ::testing::Test {
protected:
    void SetUp() override {
        env_.name = "blog";
        env_.site_dir = dir_ / "site";
        env_.db_engine = "mariadb";
        env_.db_name = "wp_blog";
        env_.db_port = 23456;
        // The db-export folder is not made here, so that a test can see the dump make it.
        dump_ = env_.site_dir / "db-export" / "mariadb-10.11.19.sql";
    }

    // A stand-in tool: records its arguments, then runs `body`.
    fs::path tool(const std::string& name, const std::string& body) {
        fs::path path = dir_ / "bin" / name;
        // The shell repeats the printf format for each argument, which gives one argument per
        // line. The file is overwritten on each run, so args_of shows the latest one.
        write_text(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir_ / (name + ".args")).string() + "'\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    std::string args_of(const std::string& name) { return read_text(dir_ / (name + ".args")); }

    // The files of the dump folder other than the dump itself.
    std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        // With the error code a missing dump folder gives an empty list instead of an exception.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dump_.parent_path(), ec)) {
            if (entry.path() != dump_) out.push_back(entry.path().filename().string());
        }
        return out;
    }

    test_support::TempDir dir_;
    services::SiteRuntimeEnv env_;
    services::SiteRuntimePlan plan_;
    fs::path dump_;
};

// An exit code of 0 is not enough for success: the output must also end with the completion line,
// blank lines aside. Each failing case must leave the earlier dump as it was.
TEST_F(DatabaseDump, OnlyAFinishedDumpTakesTheFinalName) {
    struct Case {
        const char* what;
        const char* body;
        const char* want_error;  // nullptr: success
    };
    // The bare -- after printf keeps a text that starts with dashes from being read as an option.
    // The doubled backslashes leave \n for the shell's printf to turn into a line break.
    const Case cases[] = {
        {"finished", "printf -- '-- MariaDB dump\\nCREATE TABLE t (n INT);\\n-- Dump completed on 2026-01-02 03:04:05\\n'",
         nullptr},
        {"finished, no date, blank lines after", "printf -- 'CREATE TABLE t (n INT);\\n-- Dump completed\\n\\n\\n'", nullptr},
        {"nothing written", "exit 0", "dumping wp_blog produced nothing"},
        {"cut short", "printf 'CREATE TABLE t (n INT);\\nINSERT INTO t VALUES'",
         "dumping wp_blog did not finish: the dump lacks the completion line of dump-tool"},
        {"completion line not last", "printf -- '-- Dump completed\\nINSERT INTO t VALUES (1);\\n'",
         "dumping wp_blog did not finish: the dump lacks the completion line of dump-tool"},
        {"refused", "printf 'partial' ; echo 'Got error: 28: No space left on device' >&2; exit 5",
         "dumping wp_blog failed: Got error: 28: No space left on device"},
        {"killed", "printf 'partial'; kill -9 $$", "dumping wp_blog failed: signal 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every round starts with an older dump under the final name, so a failure can be seen to
        // keep it and a success to replace it.
        write_text(dump_, "-- an older complete dump\n-- Dump completed\n");
        // A temporary file of an earlier dump that was killed.
        write_text(dump_.parent_path() / ".mariadb-10.11.19.sql.0123456789abcdef", "half");
        // The file name of this tool comes back in the expected text about the missing completion
        // line.
        plan_.db_dump = tool("dump-tool", c.body);
        auto got = dump_site_database(env_, plan_, dump_);
        if (c.want_error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), c.want_error);
            EXPECT_EQ(read_text(dump_), "-- an older complete dump\n-- Dump completed\n");
        } else {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_THAT(read_text(dump_), HasSubstr("CREATE TABLE t (n INT);\n-- Dump completed"));
            struct stat st{};
            ASSERT_EQ(::stat(dump_.c_str(), &st), 0);
            // The dump holds the site's content, so nobody but its owner may read it. The mask
            // drops the file type bits from the mode.
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
        // Holds after success and failure alike, for the temporary file of this round and for the
        // stale one written above.
        EXPECT_THAT(leftovers(), ::testing::IsEmpty());
    }
    // These are the arguments of the last round; the site is the same in each. With --databases
    // the dump itself names and creates its database, which is why the restore below passes no
    // database name.
    EXPECT_EQ(args_of("dump-tool"),
              "--no-defaults\n--host=127.0.0.1\n--port=23456\n--user=root\n--add-drop-table\n"
              "--single-transaction\n--databases\nwp_blog\n");
}

TEST_F(DatabaseDump, MakesItsFolderAndReportsAToolThatCannotStart) {
    // Nothing is written at this path, so the start itself fails with the system's error 2 and
    // there is no output to judge.
    plan_.db_dump = dir_ / "bin" / "no-such-tool";
    auto got = dump_site_database(env_, plan_, dump_);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message(), HasSubstr("database dump: "));
    EXPECT_THAT(got.error().message(), HasSubstr("No such file or directory (os error 2)"));
    // The folder is made before the tool is started, so it stays behind although the dump failed.
    EXPECT_TRUE(fs::is_directory(dump_.parent_path()));
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
    EXPECT_FALSE(fs::exists(dump_));
}

TEST_F(DatabaseDump, RestoreFeedsTheDumpAndReportsTheClientsComplaint) {
    write_text(dump_, "CREATE TABLE t (n INT);\n-- Dump completed\n");
    // Copies its standard input to a file, which then shows exactly what the restore fed to the
    // client.
    plan_.db_client = tool("client", "cat > '" + (dir_ / "received").string() + "'");
    ASSERT_TRUE(restore_site_database(env_, plan_, dump_));
    EXPECT_EQ(read_text(dir_ / "received"), read_text(dump_));
    EXPECT_EQ(args_of("client"), "--no-defaults\n--host=127.0.0.1\n--port=23456\n--connect-timeout=10\n--user=root\n");

    // The sandbox command of newer MariaDB dump tools, which older clients and MySQL's refuse, is
    // left out; the same text anywhere else stays.
    write_text(dump_, "/*M!999999\\- enable the sandbox mode */\n-- MariaDB dump\n/*M!999999\\- enable the sandbox mode */\n");
    ASSERT_TRUE(restore_site_database(env_, plan_, dump_));
    // The input has the command on its first and third lines; the first is gone and the third is
    // still there.
    EXPECT_EQ(read_text(dir_ / "received"), "-- MariaDB dump\n/*M!999999\\- enable the sandbox mode */\n");

    // Reads its input to the end before failing, so the complaint tested here is the client's own
    // and not one about a closed pipe.
    plan_.db_client = tool("client", "cat >/dev/null; echo 'ERROR 1064 (42000) at line 3: syntax' >&2; exit 1");
    auto got = restore_site_database(env_, plan_, dump_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "restoring wp_blog failed: ERROR 1064 (42000) at line 3: syntax");

    // The client is still the failing one from above, so the different text shows that the missing
    // file was noticed first.
    got = restore_site_database(env_, plan_, dump_.parent_path() / "missing.sql");
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message(), HasSubstr("io: opening"));
}

// The real tools: the arguments are ones they accept, the dump ends with their completion line,
// and a fresh data folder takes the restore.
TEST_F(DatabaseDump, CarriesContentFromOneDataFolderToAFreshOne) {
    if (!services::testing::debian_servers_installed()) GTEST_SKIP() << "the Debian server packages are not installed";
    const auto port = services::testing::free_site_port();
    ASSERT_NE(port, 0);
    auto env = services::testing::fixture_env(dir_ / "site", port, "nginx", false, false);
    auto plan = services::testing::fixture_plan(false, "");
    supervisor::Supervisor sup;
    // Runs one statement through the real client and returns its bare rows, without column names:
    // a count of none comes back as "0" and a line break. A failure is recorded, but the test goes
    // on with whatever was printed.
    auto sql = [&](const std::string& statement) {
        platform::SpawnOptions command = services::db_tool_command(env, plan, plan.db_client);
        command.args.insert(command.args.end(), {"--user=root", "--batch", "--skip-column-names", "-e", statement});
        command.out = platform::Stdio::pipe();
        command.err = platform::Stdio::pipe();
        auto run = platform::run_to_exit(command);
        EXPECT_TRUE(run && run->status.success()) << (run ? run->err : run.error().message());
        return run ? run->out : std::string();
    };

    ASSERT_TRUE(services::start_site_database(env, sup, plan));
    // The titles carry what a dump could spoil: a character of three UTF-8 bytes, a quote and a
    // backslash. The statement has two backslashes, of which the server stores one.
    sql("CREATE TABLE wp_fixture.posts (id INT PRIMARY KEY, title TEXT) CHARACTER SET utf8mb4;"
        "INSERT INTO wp_fixture.posts VALUES (1, 'Known title \xE2\x9C\x93'), (2, 'it''s \\\\ here');");
    const auto dump = env.site_dir / "db-export" / "mariadb.sql";
    auto dumped = dump_site_database(env, plan, dump);
    ASSERT_TRUE(dumped) << dumped.error().message();
    // The server has to be down before its data folder is renamed.
    ASSERT_TRUE(services::stop_site_services(env, sup));

    // With the folder out of the way the next start initialises a new one, while the old data
    // stays beside it.
    fs::rename(env.site_dir / "db", env.site_dir / "db.aside");
    ASSERT_TRUE(services::start_site_database(env, sup, plan));
    // The database exists but has no tables, so the rows found after the restore can only come
    // from the dump.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'wp_fixture'"), "0\n");
    ASSERT_TRUE(restore_site_database(env, plan, dump));
    // Batch output escapes a backslash, so the single one stored is printed as two.
    EXPECT_EQ(sql("SELECT title FROM wp_fixture.posts ORDER BY id"), "Known title \xE2\x9C\x93\nit's \\\\ here\n");
    (void)services::stop_site_services(env, sup);
}

}  // namespace
}  // namespace fennox::ops
