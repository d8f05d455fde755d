// Export on a real application context: what the archive holds and where it may be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/tests/loopback_listener.hpp"
#include "ops/tests/site_archive_fixture.hpp"
#include "ops/tests/tree_listing.hpp"
#include "ops/transfer/export_journal.hpp"
#include "ops/transfer/export_site.hpp"
#include "store/tests/reserved_site_ports.hpp"

namespace fennox::ops::test {
namespace {

using test_support::read_text;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Export = SiteArchiveTest;

TEST_F(Export, TheArchiveHasTheManifestOnTopNoRunFolderAndIsPrivate) {
    const Site site = make_site("blog", 18080);
    const fs::path dest = dir_ / "out" / "deeper" / "blog.zip";
    auto exported = export_site(ctx(), enter(site.id), dest);
    ASSERT_TRUE(exported) << exported.error().message();
    EXPECT_EQ(exported->dest, dest);
    const auto names = entries(dest);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "fennox-site.json");
    EXPECT_THAT(names, Contains("db/mysql/user.MYD"));
    EXPECT_THAT(names, Contains("app/wp-config.php"));
    for (const auto& name : names) EXPECT_FALSE(name.starts_with("run/")) << name;
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Nothing but the archive beside it, nothing left in the site folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), fs::directory_iterator{}), 1);
    EXPECT_FALSE(fs::exists(ctx().paths.sites_dir() / "blog" / "fennox-site.json"));
    auto manifest = runtime::read_zip_entry(dest, "fennox-site.json", 4096);
    ASSERT_TRUE(manifest && *manifest);
    EXPECT_THAT(**manifest, StartsWith("{\n  \"name\": \"blog\",\n  \"domain\": \"blog.local\",\n"));
    // A stopped site stays stopped.
    EXPECT_EQ(ctx().store.get_site(site.id).value()->status, SiteStatus::Stopped);
}

TEST_F(Export, DestinationsTheArchiveCannotTake) {
    const Site site = make_site("blog", 18080);
    const fs::path site_dir = ctx().paths.sites_dir() / "blog";
    fs::create_directory_symlink(site_dir / "app", dir_ / "into-site");
    write_text(dir_ / "a-file", "x");
    fs::create_directories(dir_ / "a-folder");
    fs::create_directory_symlink(ctx().paths.data_dir, dir_ / "into-data");
    const Paths& own = ctx().paths;
    write_text(own.config_file(), "router_mode = \"site-domains\"\n");
    // Entering the site takes the instance lock for its upkeep, whose guard file stays as ever.
    (void)enter(site.id);
    const auto before = test_support::tree_listing(dir_.path());
    struct Case {
        fs::path dest;
        AppError::Kind kind;
        std::string why;
    };
    const std::vector<Case> cases = {
        {site_dir / "blog.zip", AppError::Kind::Validation, "lies inside the site folder"},
        {site_dir / "app" / "x" / "blog.zip", AppError::Kind::Validation, "lies inside the site folder"},
        {dir_ / "into-site" / "blog.zip", AppError::Kind::Validation, "lies inside the site folder"},
        {dir_ / "a-folder", AppError::Kind::Validation, "is a folder; give the archive's file name"},
        {dir_ / "a-folder" / "", AppError::Kind::Validation, "names a folder; give the archive's file name"},
        // A place the system refuses is the user's to change, not a fault of fennox.
        {dir_ / "a-file" / "blog.zip", AppError::Kind::UserPath, "export: cannot write in "},
        // fennox's own state: an archive there would replace every site's record, or what sites run from.
        {own.db_file(), AppError::Kind::Validation, "inside fennox's data folder"},
        {fs::path(own.db_file().string() + "-journal"), AppError::Kind::Validation, "inside fennox's data folder"},
        {own.lock_file(), AppError::Kind::Validation, "inside fennox's data folder"},
        {dir_ / "into-data" / own.db_file().filename(), AppError::Kind::Validation, "inside fennox's data folder"},
        {own.sites_dir() / "other" / "blog.zip", AppError::Kind::Validation, "inside fennox's data folder"},
        {own.runtimes_dir() / "php" / "blog.zip", AppError::Kind::Validation, "inside fennox's data folder"},
        {own.ca_dir() / "blog.zip", AppError::Kind::Validation, "inside fennox's data folder"},
        {own.router_dir() / "blog.zip", AppError::Kind::Validation, "inside fennox's data folder"},
        {own.config_file(), AppError::Kind::Validation, "inside fennox's config folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest.string());
        auto exported = export_site(ctx(), enter(site.id), c.dest);
        ASSERT_FALSE(exported);
        EXPECT_EQ(exported.error().kind(), c.kind);
        EXPECT_THAT(exported.error().message(), HasSubstr(c.why));
        EXPECT_EQ(test_support::tree_listing(dir_.path()), before);
    }
}

// A running site whose stop ends in an error (here its record names ports no site can have) is
// started again, as after a copy, and the stop's error ends the export with nothing left behind.
// Here the start itself fails too, so it ends in "error" rather than "stopped".
TEST_F(Export, AStopThatFailsLeavesARunningSiteStartedAgain) {
    const Site site = make_site("blog", 61600);
    ASSERT_TRUE(ctx().store.update_status(site.id, SiteStatus::Running));
    auto exported = export_site(ctx(), enter(site.id), dir_ / "out" / "blog.zip");
    ASSERT_FALSE(exported);
    EXPECT_THAT(exported.error().message(), HasSubstr("HTTP port 61600 is above 61535"));
    EXPECT_FALSE(fs::exists(export_journal_path(ctx().paths.sites_dir() / "blog")));
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    EXPECT_EQ(ctx().store.get_site(site.id).value()->status, SiteStatus::Error);
}

// Another program that listens on a port of a running site (a server no pid file names, not of the
// site's runtimes) does not fail the stop for the copy: the archive is written, and the export's
// warnings name that port before the start's.
TEST_F(Export, AnotherProgramOnAPortOfTheSiteIsAWarning) {
    const std::uint16_t http = test_support::reserve_site_ports();
    ASSERT_NE(http, 0);
    test_support::LoopbackListener holder(static_cast<std::uint16_t>(http + 2000));
    ASSERT_TRUE(holder.ok());
    const Site site = make_site("blog", http);
    ASSERT_TRUE(ctx().store.update_status(site.id, SiteStatus::Running));
    const fs::path dest = dir_ / "out" / "blog.zip";
    auto exported = export_site(ctx(), enter(site.id), dest);
    ASSERT_TRUE(exported) << exported.error().message();
    EXPECT_TRUE(fs::exists(dest));
    ASSERT_EQ(exported->warnings.size(), 2u);
    EXPECT_THAT(exported->warnings[0],
                StartsWith(fmt::format("another program listens on ports of blog: 127.0.0.1:{} (database; ", http + 2000)));
    EXPECT_THAT(exported->warnings[1], StartsWith("blog did not start again after the export: "));
    EXPECT_FALSE(fs::exists(export_journal_path(ctx().paths.sites_dir() / "blog")));
}

}  // namespace
}  // namespace fennox::ops::test
