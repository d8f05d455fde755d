// Which columns of a site database hold a text, asked of this machine's MariaDB: text, binary and
// case-telling columns alike, without letter case; views, skipped names, other databases and
// empty tables give nothing.
#include <gtest/gtest.h>

#include "services/db_text_search.hpp"
#include "services/tests/fixture_database.hpp"

namespace fennox::services {
namespace {

using namespace testing;

using ServicesDbTextSearchRealServer = FixtureDatabaseTest;

TEST_F(ServicesDbTextSearchRealServer, FindsTheColumnsHoldingANeedleInAnyLetterCase) {
    auto& db = *db_;
    auto& [env, plan, sup] = db;
    // Each row settles one point. In wp_posts, post_content matches only through row 2 and its
    // capitals; guid matches too but is on the skip list. The utf8mb4_bin collation and the BLOB
    // compare by exact bytes, so a hit there shows that the search itself ignores case. The label
    // blogXlocal would match only if the dot were a wildcard.
    db.sql("USE " + env.db_name + ";"
           "CREATE TABLE wp_posts (ID INT PRIMARY KEY, post_content LONGTEXT, post_title TEXT, guid VARCHAR(255),"
           " menu_order INT) CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;"
           "INSERT INTO wp_posts VALUES (1, 'nothing here', 'Blog', 'http://blog.local/?p=1', 0),"
           " (2, 'see HTTP://BLOG.LOCAL/x', 'title', 'http://blog.local/?p=2', 0);"
           "CREATE TABLE wp_options (option_id INT PRIMARY KEY, option_name VARCHAR(64), option_value LONGTEXT)"
           " CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;"
           "INSERT INTO wp_options VALUES (1, 'blocks', '{\"u\":\"http:\\\\/\\\\/Blog.Local\\\\/j\"}'),"
           " (2, 'other', 'http://blog.localhost');"
           "CREATE TABLE wp_blobs (id INT PRIMARY KEY, data BLOB, label VARBINARY(32));"
           "INSERT INTO wp_blobs VALUES (1, 'HTTPS://BLOG.LOCAL', 'http://blogXlocal/');"
           "CREATE TABLE wp_empty (id INT PRIMARY KEY, body TEXT);"
           "CREATE VIEW wp_view AS SELECT post_content FROM wp_posts;"
           "CREATE DATABASE elsewhere; CREATE TABLE elsewhere.t (body TEXT);"
           "INSERT INTO elsewhere.t VALUES ('http://blog.local');");

    // Backslashes are halved by C++ and, in the INSERT above, once more by SQL: four in the source
    // are stored as one. The second needle is therefore :\/\/blog.local, as in the stored JSON of
    // option 1, while option 2 matches the first needle because blog.localhost contains it.
    const std::vector<std::string> needles{"://blog.local", ":\\/\\/blog.local"};
    const std::vector<std::string> skip{"guid"};
    const std::vector<std::string> nowhere{"://shop.test"};
    // MariaDB looks for every needle in one pass; the way MySQL takes runs on MariaDB as well.
    for (const std::string engine : {"mariadb", "mysql"}) {
        SCOPED_TRACE(engine);
        // Only the engine name changes in this copy; port and client stay, so both rounds query
        // the same MariaDB server.
        SiteRuntimeEnv as_engine = env;
        as_engine.db_engine = engine;
        auto found = columns_holding(as_engine, plan, needles, skip);
        ASSERT_TRUE(found) << found.error().message();
        // The comparison is exact, order included: sorted by table, and option_value listed once
        // although two of its rows match.
        EXPECT_EQ(*found, (std::vector<TableColumn>{
                              {"wp_blobs", "data"}, {"wp_options", "option_value"}, {"wp_posts", "post_content"}}))
            << "a dot in a needle stands for itself, never for any character";

        // No match is a success with an empty list, unlike the client failure tested below.
        auto none = columns_holding(as_engine, plan, nowhere, skip);
        ASSERT_TRUE(none) << none.error().message();
        EXPECT_TRUE(none->empty());
    }
}

TEST(ServicesDbTextSearch, AClientThatFailsIsAnError) {
    TempDir dir;
    auto env = sample_env(dir.path() / "site");
    fs::create_directories(env.site_dir);
    SiteRuntimePlan plan;
    plan.db_client = dir.path() / "mariadb";
    spit(plan.db_client, "#!/bin/sh\necho 'ERROR 2002: no server' >&2\nexit 1\n");
    // A newly written file has no execute bit, so without this the script could not start and its
    // own error text would never appear.
    fs::permissions(plan.db_client, fs::perms::owner_all);
    const std::vector<std::string> needles{"//blog.local"};
    auto found = columns_holding(env, plan, needles, {});
    ASSERT_FALSE(found);
    // The database name comes from sample_env, and the client's stderr follows without its
    // trailing newline.
    EXPECT_EQ(found.error().message(), "searching wp_blog: ERROR 2002: no server");
}

}  // namespace
}  // namespace fennox::services
