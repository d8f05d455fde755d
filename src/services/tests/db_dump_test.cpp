// Dump and restore of a site database against stand-in tools (small scripts that record what they
// were given and answer as told): what counts as a complete dump, and that nothing partial is left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "services/db_dump.hpp"
#include "services/tests/fixture.hpp"

namespace fennox::services {
namespace {

using namespace testing;
using ::testing::HasSubstr;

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
        spit(path, "#!/bin/sh\necho \"$@\" > '" + (tmp_.path() / (name + ".args")).string() + "'\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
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
    plan_.db_dump = tool("mariadb-dump", "echo 'CREATE TABLE t (a int);'\necho '-- Dump completed on 2026-01-01'\n");
    ASSERT_TRUE(dump_database(env_, plan_, dest()));
    EXPECT_EQ(backups(), std::vector<std::string>{"wordpress-6.1.9.sql"});
    EXPECT_EQ(slurp(dest()), "CREATE TABLE t (a int);\n-- Dump completed on 2026-01-01\n");
    struct stat st {};
    ASSERT_EQ(::stat(dest().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(slurp(tmp_.path() / "mariadb-dump.args"),
              "--no-defaults --host=127.0.0.1 --port=20080 --user=root --single-transaction --routines --triggers "
              "--events --add-drop-database --databases wp_blog\n");
}

TEST_F(ServicesDbDump, AnIncompleteOrFailedDumpLeavesNothingBehind) {
    struct Case {
        std::string name;
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"cut short", "echo 'CREATE TABLE t (a int);'\n", "ends without \"-- Dump completed\""},
        // A full disk: the tool says so and fails after a part was written.
        {"disk full", "echo 'INSERT'\necho 'mariadb-dump: Got errno 28 on write' >&2\nexit 5\n",
         "database dump failed: mariadb-dump: Got errno 28 on write"},
        {"silent failure", "exit 2\n", "database dump failed: exit code 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spit(dest(), "an older dump\n");
        plan_.db_dump = tool("mariadb-dump", c.body);
        auto result = dump_database(env_, plan_, dest());
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error().message(), HasSubstr(c.message));
        EXPECT_EQ(backups(), std::vector<std::string>{"wordpress-6.1.9.sql"});
        EXPECT_EQ(slurp(dest()), "an older dump\n");
    }
    plan_.db_dump = tmp_.path() / "tools/missing-dump";
    auto missing = dump_database(env_, plan_, site_ / "backups/other.sql");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message(), HasSubstr("(os error 2)"));
    EXPECT_EQ(backups(), std::vector<std::string>{"wordpress-6.1.9.sql"});
}

TEST_F(ServicesDbDump, RestoreFeedsTheFileToTheClientAsRoot) {
    const fs::path received = tmp_.path() / "received.sql";
    plan_.db_client = tool("mariadb", "cat > '" + received.string() + "'\n");
    spit(dest(), "DROP DATABASE IF EXISTS `wp_blog`;\n-- Dump completed\n");
    ASSERT_TRUE(restore_database(env_, plan_, dest()));
    EXPECT_EQ(slurp(received), slurp(dest()));
    EXPECT_EQ(slurp(tmp_.path() / "mariadb.args"), "--no-defaults --host=127.0.0.1 --port=20080 --user=root\n");

    plan_.db_client = tool("mariadb", "echo 'ERROR 2002: cannot connect' >&2\nexit 1\n");
    auto failed = restore_database(env_, plan_, dest());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "database restore failed: ERROR 2002: cannot connect");
}

TEST(ServicesDbDumpNames, PartialFilesAreKnownByTheirMark) {
    EXPECT_TRUE(is_partial_dump_name(".wordpress-6.1.9.sql.partial-0123456789abcdef"));
    EXPECT_FALSE(is_partial_dump_name("wordpress-6.1.9.sql"));
    EXPECT_FALSE(is_partial_dump_name("x.partial-1"));
}

}  // namespace
}  // namespace fennox::services
