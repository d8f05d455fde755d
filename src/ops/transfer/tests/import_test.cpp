// Import on a real application context: a whole new site from an export (here one that cannot
// start: downloads go nowhere), or a refusal that leaves nothing behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ca/ca_paths.hpp"
#include "ops/change/db_switch_journal.hpp"
#include "ops/entrance/site_entrance.hpp"
#include "ops/site/wordpress_pending.hpp"
#include "ops/tests/site_archive_fixture.hpp"
#include "ops/tests/tree_listing.hpp"
#include "ops/tools/adminer_entry.hpp"
#include "ops/transfer/export_journal.hpp"
#include "ops/transfer/export_site.hpp"
#include "ops/transfer/import_site.hpp"
#include "runtime/tests/fixtures.hpp"

namespace fennox::ops::test {
namespace {

using test_support::read_text;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Import = SiteArchiveTest;

TEST_F(Import, AnImportIsANewSiteEvenWhenItCannotStart) {
    const Site site = make_site("blog", 18080);
    ASSERT_TRUE(export_site(ctx(), enter(site.id), dir_ / "blog.zip"));
    auto imported = import_site(ctx(), dir_ / "blog.zip", "Copied Blog");
    ASSERT_TRUE(imported) << imported.error().message();
    EXPECT_EQ(imported->name, "copied-blog");
    EXPECT_EQ(imported->url, "http://copied-blog.local");
    ASSERT_EQ(imported->warnings.size(), 1u);
    EXPECT_THAT(imported->warnings[0], StartsWith("imported, but it did not start: runtime: "));

    auto stored = ctx().store.get_site(imported->id).value().value();
    const fs::path dir = ctx().paths.sites_dir() / "copied-blog";
    EXPECT_EQ(stored.path, dir.string());
    EXPECT_EQ(stored.db_name, "wp_blog");  // from the manifest
    EXPECT_EQ(stored.php_version, "8.3.4");
    EXPECT_NE(stored.http_port, site.http_port);
    EXPECT_EQ(read_text(dir / "app/index.php"), "<?php echo 'hello';");
    EXPECT_THAT(read_text(dir / "app/wp-config.php"),
                HasSubstr(fmt::format("define('DB_HOST', '127.0.0.1:{}');", stored.http_port + 2000)));
    EXPECT_FALSE(fs::exists(dir / "fennox-site.json"));
    EXPECT_FALSE(fs::exists(dir / "run" / "mariadb.pid"));
    EXPECT_TRUE(fs::exists(ca::site_cert_path(ctx().ca_dir, "copied-blog.local")));
    for (const auto& entry : fs::directory_iterator(ctx().paths.sites_dir())) {
        EXPECT_THAT(entry.path().filename().string(), Not(StartsWith(".import-")));
    }
}

// The exported site's Adminer entry file signs in to that site's database server; the imported
// site's signs in to its own. A file of the site's own under that name is left as it is. A site of an
// earlier version kept the engine in the document root: served there it is an Adminer of its own,
// so it goes, and the entry with it (`fennox adminer` writes both); it goes too beside the site's own
// adminer.php, or where there is none.
TEST_F(Import, TheAdminerEntryFileSignsInToTheImportedSitesOwnDatabase) {
    services::SiteRuntimeEnv blog_env;
    blog_env.db_user = blog_env.db_password = ctx().config.site_db_account;
    blog_env.db_name = "wp_blogentry";
    const std::string blog_entry =
        render_adminer_autologin("127.0.0.1:20080", blog_env, ctx().config.adminer_login_key);
    const std::string own_file = "<?php // the site's own adminer.php, naming 127.0.0.1:20080\n";
    struct Case {
        std::string name;
        std::uint16_t http_port;
        std::string file;  // app/adminer.php in the exported site; none when empty
        bool engine_inside;  // the engine in the document root, as earlier versions put it
        enum { Rewritten, Kept, Removed } entry;
    };
    for (const Case& c : {Case{"entry", 18080, blog_entry, false, Case::Rewritten},
                          Case{"own", 18090, own_file, false, Case::Kept},
                          Case{"inside", 18100, blog_entry, true, Case::Removed},
                          Case{"owninside", 18110, own_file, true, Case::Kept},
                          Case{"noentry", 18120, "", true, Case::Removed}}) {
        SCOPED_TRACE(c.name);
        const Site site = make_site("blog" + c.name, c.http_port);
        const fs::path blog_app = ctx().paths.sites_dir() / site.name / "app";
        if (!c.file.empty()) write_text(blog_app / "adminer.php", c.file);
        write_text((c.engine_inside ? blog_app : blog_app.parent_path()) / "adminer-engine.php", "<?php // engine");
        const fs::path zip = dir_ / (c.name + ".zip");
        ASSERT_TRUE(export_site(ctx(), enter(site.id), zip));
        auto imported = import_site(ctx(), zip, "copy-" + c.name);
        ASSERT_TRUE(imported) << imported.error().message();
        auto stored = ctx().store.get_site(imported->id).value().value();
        const fs::path copy_app = ctx().paths.sites_dir() / stored.name / "app";
        EXPECT_FALSE(fs::exists(copy_app / "adminer-engine.php"));
        if (c.entry == Case::Rewritten) {
            const std::string copied = read_text(copy_app / "adminer.php");
            services::SiteRuntimeEnv copy_env = blog_env;
            copy_env.domain = stored.domain;
            EXPECT_EQ(copied, render_adminer_autologin(fmt::format("127.0.0.1:{}", stored.http_port + 2000), copy_env,
                                                       ctx().config.adminer_login_key));
            EXPECT_THAT(copied, Not(HasSubstr("127.0.0.1:20080")));
        } else if (c.entry == Case::Kept) {
            EXPECT_EQ(read_text(copy_app / "adminer.php"), own_file);
        } else {
            EXPECT_FALSE(fs::exists(copy_app / "adminer.php"));
        }
        for (const auto& warning : imported->warnings) EXPECT_THAT(warning, Not(HasSubstr("Adminer")));
    }
}

TEST_F(Import, RefusedImportsLeaveNoFolderAndNoRecord) {
    const Site site = make_site("blog", 18080);
    ASSERT_TRUE(export_site(ctx(), enter(site.id), dir_ / "blog.zip"));
    // A stored site that kept the name "moved" after a domain change, and a folder nobody owns.
    NewSite moved = new_site("moved", 18090, 28090);
    moved.domain = "elsewhere.test";
    store_site(moved);
    write_text(ctx().paths.sites_dir() / "stray" / "app" / "index.php", "mine");
    // A site whose create ended before WordPress was installed.
    store_site(new_site("half", 18100, 28100));
    ASSERT_TRUE(mark_wordpress_pending(ctx().paths.sites_dir() / "half"));
    runtime::test::write_zip(dir_ / "slip.zip",
                             {runtime::test::FixtureEntry::file("fennox-site.json", "{}"),
                              runtime::test::FixtureEntry::file("../../escaped", "x")});

    struct Case {
        fs::path zip;
        std::string name;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir_ / "blog.zip", "!!!", "validation: invalid site name"},
        {dir_ / "blog.zip", "Blog", "domain blog.local already exists"},
        {dir_ / "blog.zip", "half",
         "domain half.local already exists\nhalf has no WordPress installed: its create did not finish. Run "
         "`fennox delete half`, then create it again"},
        {dir_ / "blog.zip", "moved", "a site named moved already exists (at elsewhere.test)"},
        {dir_ / "blog.zip", "stray", "validation: import: " + (ctx().paths.sites_dir() / "stray").string() +
                                         " already exists and belongs to no site"},
        {dir_ / "slip.zip", "evil", "validation: import: the archive holds ../../escaped, which lies outside"},
        {dir_ / "missing.zip", "evil", "import: cannot read " + (dir_ / "missing.zip").string()},
    };
    const auto sites_before = ctx().store.list_sites().value();
    const auto before = test_support::tree_listing(dir_ / "data");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto imported = import_site(ctx(), c.zip, c.name);
        ASSERT_FALSE(imported);
        EXPECT_THAT(imported.error().message(), StartsWith(c.message));
        EXPECT_EQ(ctx().store.list_sites().value(), sites_before);
        EXPECT_EQ(test_support::tree_listing(dir_ / "data"), before);
    }
}

// With no port left above http_port_base, the refusal names the ports searched, as create's does.
TEST_F(Import, PortsThatRanOutAreNamed) {
    const Site site = make_site("blog", 18080);
    ASSERT_TRUE(export_site(ctx(), enter(site.id), dir_ / "blog.zip"));
    write_text(paths().config_file(), "http_port_base = 61536\n");
    auto late = AppContext::open_at(paths());
    ASSERT_TRUE(late) << late.error().message;
    const auto before = test_support::tree_listing(dir_ / "data");
    auto imported = import_site(**late, dir_ / "blog.zip", "copy");
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().kind(), AppError::Kind::PortBusy);
    EXPECT_EQ(imported.error().message(), "no free port available in range 61536..=61535");
    EXPECT_EQ(ctx().store.list_sites().value().size(), 1u);
    EXPECT_EQ(test_support::tree_listing(dir_ / "data"), before);
}

// An archive made by hand may carry journals of fennox's changes that name files anywhere (a
// database switch's dump, an export's temporary archive); the import drops them, so the next command
// that names the site finds nothing to put right and deletes nothing.
TEST_F(Import, JournalsInAnArchiveDeleteNothingOutsideTheSite) {
    const Site site = make_site("blog", 18080);
    ASSERT_TRUE(export_site(ctx(), enter(site.id), dir_ / "blog.zip"));
    auto manifest = runtime::read_zip_entry(dir_ / "blog.zip", "fennox-site.json", 4096);
    ASSERT_TRUE(manifest && *manifest);

    const fs::path victim = dir_ / "home" / "thesis.tex";
    write_text(victim, "years of work");
    const fs::path hidden = dir_ / "home" / ".hushlogin";
    write_text(hidden, "");
    const fs::path scratch = dir_ / "scratch";
    fs::create_directories(scratch);
    DbSwitchJournal journal{{"mariadb", "10.11.19"}, {"mariadb", "10.5.23"}, "db.mariadb-10.11.19-20260101T000000Z.bak",
                            victim.string(), false, DbSwitchJournal::Stage::Restored};
    ASSERT_TRUE(write_db_switch_journal(scratch, journal));
    ASSERT_TRUE(write_export_journal(scratch, {hidden, false}));
    runtime::test::write_zip(
        dir_ / "crafted.zip",
        {runtime::test::FixtureEntry::file("fennox-site.json", **manifest),
         runtime::test::FixtureEntry::file("app/index.php", "<?php echo 'hello';"),
         runtime::test::FixtureEntry::file("app/wp-config.php", "<?php\n"),
         runtime::test::FixtureEntry::file("db/mysql/user.MYD", "users"),
         runtime::test::FixtureEntry::file("db-switch.json", read_text(db_switch_journal_path(scratch))),
         runtime::test::FixtureEntry::file("export.json", read_text(export_journal_path(scratch)))});

    auto imported = import_site(ctx(), dir_ / "crafted.zip", "gift");
    ASSERT_TRUE(imported) << imported.error().message();
    const fs::path gift = ctx().paths.sites_dir() / "gift";
    EXPECT_FALSE(fs::exists(db_switch_journal_path(gift)));
    EXPECT_FALSE(fs::exists(export_journal_path(gift)));
    auto entered = enter_site(ctx(), imported->id);
    ASSERT_TRUE(entered) << entered.error().message();
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_TRUE(fs::exists(hidden));
}

// The archive of a site whose create ended before WordPress was installed carries the mark; the
// next command finishes its import, and the start that follows is refused by the mark, so the site
// is recorded stopped: it runs nothing.
TEST_F(Import, AnImportedSiteWithoutWordPressIsNeverRecordedRunning) {
    const Site site = make_site("blog", 18080);
    ASSERT_TRUE(export_site(ctx(), enter(site.id), dir_ / "blog.zip"));
    auto manifest = runtime::read_zip_entry(dir_ / "blog.zip", "fennox-site.json", 4096);
    ASSERT_TRUE(manifest && *manifest);
    runtime::test::write_zip(dir_ / "pending.zip",
                             {runtime::test::FixtureEntry::file("fennox-site.json", **manifest),
                              runtime::test::FixtureEntry::file("app/index.php", "<?php"),
                              runtime::test::FixtureEntry::file("db/mysql/user.MYD", "users"),
                              runtime::test::FixtureEntry::file("wordpress-not-installed", "")});
    auto imported = import_site(ctx(), dir_ / "pending.zip", "pending");
    ASSERT_TRUE(imported) << imported.error().message();
    auto entered = enter_site(ctx(), imported->id);
    ASSERT_TRUE(entered) << entered.error().message();
    EXPECT_THAT(entered->put_right(), Contains(HasSubstr("has no WordPress installed")));
    EXPECT_EQ(ctx().store.get_site(imported->id).value()->status, SiteStatus::Stopped);
}

}  // namespace
}  // namespace fennox::ops::test
