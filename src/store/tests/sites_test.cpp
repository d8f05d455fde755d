/*
 * Checks how site and blueprint rows are written, read back, changed and deleted through Store.
 * The fixture opens the store on a new SQLite file in the test's own temporary directory before
 * the body runs, and insert gives the body a stored row to work on. States that the Store calls do
 * not produce are set up by raw_sql, which changes the same file through a second connection while
 * the store stays open, and raw_int reads the tables directly to confirm what a call left on disk.
 */
#include "store/tests/store_fixture.hpp"

using namespace fennox;
using namespace fennox::test_support;

namespace {

class SitesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = Store::open(tmp / "fennox.sqlite3");
        // A fatal failure here makes GoogleTest skip the test body, so no body goes on to use the
        // empty optional.
        ASSERT_TRUE(s) << s.error().message();
        store.emplace(std::move(*s));
    }
    // Reports a failed insert but lets the test go on with a default Site: the ASSERT_ macros
    // return without a value, so they cannot be used in a function that returns one.
    Site insert(const std::string& name, std::uint16_t http, std::uint16_t https) {
        auto s = store->insert_site(new_site(name, http, https));
        EXPECT_TRUE(s) << s.error().message();
        return s.value_or(Site{});
    }
    // Declared before store, because members are destroyed in reverse order: the store goes before
    // the directory that holds its file.
    TempDir tmp;
    std::optional<Store> store;
};

}  // namespace

TEST_F(SitesTest, EmptyTablesListNothing) {
    EXPECT_TRUE(store->list_sites().value().empty());
    EXPECT_TRUE(store->list_blueprints().value().empty());
}

TEST_F(SitesTest, InsertedSiteReadsBackWithDefaults) {
    Site s = insert("blog", 10000, 20000);
    EXPECT_GT(s.id, 0);
    EXPECT_EQ(s.name, "blog");
    EXPECT_EQ(s.domain, "blog.local");
    EXPECT_EQ(s.status, SiteStatus::Stopped);
    EXPECT_FALSE(s.xdebug_enabled);
    EXPECT_FALSE(s.https);
    EXPECT_EQ(s.http_port, 10000);
    EXPECT_EQ(s.https_port, 20000);
    EXPECT_EQ(s.created_at, s.updated_at);
    // A time such as 2000-01-01T00:00:00Z has 20 characters: 10 for the date, the T, 8 for the
    // time and the Z.
    EXPECT_EQ(s.created_at.size(), 20u);
    EXPECT_EQ(s.created_at.back(), 'Z');
    EXPECT_EQ(store->get_site(s.id).value(), s);
    EXPECT_EQ(store->get_site_by_domain("blog.local").value(), s);
    // The lookup is case-sensitive. A miss is a successful result that holds an empty optional,
    // not an error: value() unwraps the result and has_value() asks for the row.
    EXPECT_FALSE(store->get_site_by_domain("Blog.local").value().has_value());
    EXPECT_FALSE(store->get_site(s.id + 100).value().has_value());
}

// In byte order capitals come before small letters: B is 0x42, a is 0x61 and b is 0x62. An order
// that ignores case would put a first, and insertion order would put b first.
TEST_F(SitesTest, ListIsInByteOrderOfName) {
    insert("b", 10001, 20001);
    insert("a", 10002, 20002);
    insert("B", 10003, 20003);
    std::vector<std::string> names;
    auto sites = store->list_sites().value();
    for (const auto& s : sites) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
}

TEST_F(SitesTest, SchemaRulesRejectDuplicatesAndBadPorts) {
    insert("blog", 10000, 20000);
    struct Case {
        NewSite site;
        std::string message;
    };
    // Starts from a site that clashes with nothing stored and lets the case change one field, so
    // the constraint on that field is the one that fails.
    auto with = [](auto change) {
        NewSite s = new_site("other", 11000, 21000);
        change(s);
        return s;
    };
    const std::vector<Case> cases = {
        {with([](NewSite& s) { s.name = "blog"; }), "sqlite error: UNIQUE constraint failed: sites.name"},
        {with([](NewSite& s) { s.domain = "blog.local"; }), "sqlite error: UNIQUE constraint failed: sites.domain"},
        {with([](NewSite& s) { s.http_port = 10000; }), "sqlite error: UNIQUE constraint failed: sites.http_port"},
        {with([](NewSite& s) { s.https_port = 20000; }), "sqlite error: UNIQUE constraint failed: sites.https_port"},
        {with([](NewSite& s) { s.http_port = 0; }), "sqlite error: CHECK constraint failed: http_port BETWEEN 1 AND 65535"},
    };
    for (const auto& c : cases) {
        auto r = store->insert_site(c.site);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(store::to_app_error(r.error()).message(), "internal: " + c.message);
    }
    // The one row is the blog site from the start of the test; no refused insert left a row.
    EXPECT_EQ(store->list_sites().value().size(), 1u);
}

// Deletes the row with the highest id, the case in which SQLite would hand the same id out again
// for a plain INTEGER PRIMARY KEY. AUTOINCREMENT remembers the highest id ever used.
TEST_F(SitesTest, IdsAreNeverReused) {
    Site a = insert("a", 10001, 20001);
    Site b = insert("b", 10002, 20002);
    ASSERT_TRUE(store->delete_site(b.id));
    Site c = insert("c", 10003, 20003);
    EXPECT_GT(c.id, b.id);
    EXPECT_GT(b.id, a.id);
}

TEST_F(SitesTest, UpdatesChangeOneSiteAndTouchUpdatedAt) {
    Site s = insert("blog", 10000, 20000);
    Site other = insert("other", 10001, 20001);
    // Moves the stamps of both sites far back. They count whole seconds, so an update within the
    // second of the insert could otherwise leave the same text and look like no change.
    raw_sql(tmp / "fennox.sqlite3", "UPDATE sites SET updated_at = '2000-01-01T00:00:00Z'");
    ASSERT_TRUE(store->update_status(s.id, SiteStatus::Running));
    ASSERT_TRUE(store->update_domain(s.id, "news.local"));
    ASSERT_TRUE(store->update_database(s.id, "mysql", "8.4.3"));
    ASSERT_TRUE(store->update_web_server(s.id, "apache"));
    ASSERT_TRUE(store->update_php_version(s.id, "7.4.33"));
    ASSERT_TRUE(store->update_https(s.id, true));
    Site got = store->get_site(s.id).value().value();
    EXPECT_EQ(got.status, SiteStatus::Running);
    EXPECT_EQ(got.domain, "news.local");
    EXPECT_EQ(got.db_engine, "mysql");
    EXPECT_EQ(got.db_version, "8.4.3");
    EXPECT_EQ(got.web_server, "apache");
    EXPECT_EQ(got.php_version, "7.4.33");
    EXPECT_TRUE(got.https);
    EXPECT_EQ(got.created_at, s.created_at);
    // Stamps of one fixed format in UTC sort as text in order of time, so comparing the strings is
    // enough.
    EXPECT_GT(got.updated_at, "2000-01-01T00:00:00Z");
    // Looks at the stored text itself, which get_site has already turned into an enum value.
    EXPECT_EQ(raw_int(tmp / "fennox.sqlite3", "SELECT COUNT(*) FROM sites WHERE status = 'running'"), 1);
    Site untouched = store->get_site(other.id).value().value();
    EXPECT_EQ(untouched.updated_at, "2000-01-01T00:00:00Z");
    // Ids without a row: no error, no change.
    EXPECT_TRUE(store->update_status(9999, SiteStatus::Error));
    EXPECT_TRUE(store->delete_site(9999));
    EXPECT_TRUE(store->update_https(9999, false));
}

// Text that differs in case or is unknown reads as Stopped instead of failing the read: "running"
// gives Running, but "Running" and "paused" give Stopped.
TEST_F(SitesTest, StatusTextsReadBackStrictly) {
    Site s = insert("blog", 10000, 20000);
    const std::vector<std::pair<std::string, SiteStatus>> cases = {
        {"starting", SiteStatus::Starting}, {"running", SiteStatus::Running}, {"error", SiteStatus::Error},
        {"stopped", SiteStatus::Stopped},   {"Running", SiteStatus::Stopped}, {"", SiteStatus::Stopped},
        {"paused", SiteStatus::Stopped},
    };
    for (const auto& [text, want] : cases) {
        raw_sql(tmp / "fennox.sqlite3", "UPDATE sites SET status = '" + text + "'");
        EXPECT_EQ(store->get_site(s.id).value()->status, want) << text;
    }
}

// An integer column in SQLite keeps 'yes' as text, since it does not look like a number. Unlike an
// unknown status, a value of the wrong type fails the whole list and is not replaced by a default.
TEST_F(SitesTest, WrongStorageClassFailsTheRead) {
    insert("blog", 10000, 20000);
    raw_sql(tmp / "fennox.sqlite3", "UPDATE sites SET xdebug_enabled = 'yes'");
    auto sites = store->list_sites();
    ASSERT_FALSE(sites);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(sites.error().message().rfind("sqlite error: Invalid column type Text", 0), 0u) << sites.error().message();
}

TEST_F(SitesTest, FailedReadBackLeavesNoRowBehind) {
    // A column default changed by other means makes the read-back of a new row fail.
    raw_sql(tmp / "fennox.sqlite3",
            "CREATE TABLE s2 AS SELECT * FROM sites WHERE 0; DROP TABLE sites;"
            "CREATE TABLE sites (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, domain TEXT NOT NULL,"
            " path TEXT NOT NULL, php_version TEXT NOT NULL, web_server TEXT NOT NULL DEFAULT 'nginx',"
            " db_version TEXT NOT NULL, db_name TEXT NOT NULL, http_port INTEGER NOT NULL, https_port INTEGER NOT NULL,"
            " status TEXT NOT NULL DEFAULT 'stopped', xdebug_enabled INTEGER NOT NULL DEFAULT 'broken',"
            " created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '',"
            " db_engine TEXT NOT NULL DEFAULT 'mariadb', https INTEGER NOT NULL DEFAULT 1); DROP TABLE s2;");
    // The table accepts the row, but xdebug_enabled gets the text 'broken' from its default and
    // cannot be read back as a number.
    auto r = store->insert_site(new_site("blog", 10000, 20000));
    ASSERT_FALSE(r);
    // Counted over another connection, so it shows what was committed: the failed call must have
    // undone its own insert.
    EXPECT_EQ(raw_int(tmp / "fennox.sqlite3", "SELECT COUNT(*) FROM sites"), 0);
}

TEST_F(SitesTest, DeletingASiteTakesItsServiceRows) {
    Site s = insert("blog", 10000, 20000);
    raw_sql(tmp / "fennox.sqlite3", "PRAGMA foreign_keys = ON; INSERT INTO services (site_id, kind) VALUES (" +
                                        std::to_string(s.id) + ", 'php')");
    ASSERT_TRUE(store->delete_site(s.id));
    EXPECT_EQ(raw_int(tmp / "fennox.sqlite3", "SELECT COUNT(*) FROM services"), 0);
}

TEST_F(SitesTest, Blueprints) {
    auto a = store->insert_blueprint({"zeta", "8.3", "6.5", "[]", "{}"});
    auto b = store->insert_blueprint({"alpha", "7.4", "latest", "[\"akismet\"]", "{\"a\":1}"});
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    auto list = store->list_blueprints().value();
    ASSERT_EQ(list.size(), 2u);
    // Alpha comes first although zeta was inserted before it, so the list does not follow
    // insertion order.
    EXPECT_EQ(list[0], (Blueprint{*b, "alpha", "7.4", "latest", "[\"akismet\"]", "{\"a\":1}"}));
    EXPECT_EQ(list[1].name, "zeta");
    auto dup = store->insert_blueprint({"alpha", "8.3", "6.5", "[]", "{}"});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message(), "sqlite error: UNIQUE constraint failed: blueprints.name");
}
