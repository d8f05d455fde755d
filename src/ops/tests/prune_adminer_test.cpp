// prune on a real application context, and the Adminer files of a site.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ca/ca_paths.hpp"
#include "ops/adminer.hpp"
#include "ops/adminer_entry.hpp"
#include "ops/prune.hpp"
#include "ops_fixture.hpp"
#include "runtime/install_paths.hpp"

namespace fennox::ops {
namespace {

namespace fs = std::filesystem;
using test_support::new_site;
using test_support::read_text;
using test_support::write_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class Prune : public test_support::OpsTest {};

// Sets a folder and a certificate that belong to a stored site beside ones that belong to none,
// plus two links to a folder outside the sites. The prune must take just the unowned pair, and the
// data behind both links must survive.
TEST_F(Prune, RemovesWhatNoSiteAccountsForAndNeverFollowsALink) {
    store_site(new_site("blog", 18080, 28080));
    const fs::path sites = ctx().paths.sites_dir();
    write_text(sites / "blog" / "app" / "index.php", "kept");
    write_text(sites / "failed" / "app" / "index.php", "12345");
    write_text(ca::site_cert_path(ctx().ca_dir, "gone.local"), "pem");
    write_text(ca::site_cert_path(ctx().ca_dir, "blog.local"), "pem");
    write_text(dir_ / "outside" / "db" / "mysql" / "keep", "keep");
    // This link's target holds db/mysql, so a prune that followed links would see a site folder
    // with a database here. The link is neither removed nor listed as a leftover.
    fs::create_directory_symlink(dir_ / "outside", sites / "linked");
    // This link lies inside a folder that does get deleted: the link goes with it, while its
    // target must keep its contents.
    fs::create_directory_symlink(dir_ / "outside", sites / "failed" / "app" / "out");

    auto removed = prune_leftovers(ctx());
    ASSERT_TRUE(removed) << removed.error().message();
    // An assertion rather than an expectation, since the next lines index both elements. The
    // folder comes first, then the certificate.
    ASSERT_EQ(removed->size(), 2u);
    EXPECT_EQ((*removed)[0].path, (sites / "failed").string());
    EXPECT_EQ((*removed)[1].kind, "certificate");
    // symlink_status looks at the entry itself, so even a dangling link left under this name would
    // count as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sites / "failed")));
    EXPECT_FALSE(fs::exists(ca::site_cert_path(ctx().ca_dir, "gone.local").parent_path()));
    EXPECT_TRUE(fs::exists(sites / "blog" / "app" / "index.php"));
    EXPECT_TRUE(fs::exists(ca::site_cert_path(ctx().ca_dir, "blog.local")));
    EXPECT_TRUE(fs::is_symlink(sites / "linked"));
    EXPECT_EQ(read_text(dir_ / "outside" / "db" / "mysql" / "keep"), "keep");
    EXPECT_TRUE(find_leftovers(ctx()).value().empty());
}

// With no site in the store every folder looks unowned, so a lost store would make a prune delete
// live data. One folder with a database is enough to refuse the whole run: "half" has none and is
// kept as well.
TEST_F(Prune, AnEmptyStoreBesideSiteFoldersWithADatabaseRefusesToDelete) {
    const fs::path sites = ctx().paths.sites_dir();
    write_text(sites / "blog" / "db" / "mysql" / "user.MYD", "users");
    write_text(sites / "half" / "app" / "index.php", "x");
    auto pruned = prune_leftovers(ctx());
    ASSERT_FALSE(pruned);
    EXPECT_EQ(pruned.error().kind(), AppError::Kind::Validation);
    EXPECT_THAT(pruned.error().message(),
                StartsWith("validation: the store holds no site, yet there is a site folder with a database: " +
                           (sites / "blog").string() + ". If the state database (" + ctx().paths.db_file().string() +
                           ") was lost or replaced"));
    EXPECT_TRUE(fs::exists(sites / "blog" / "db" / "mysql" / "user.MYD"));
    EXPECT_TRUE(fs::exists(sites / "half" / "app" / "index.php"));
    // Listing alone is always allowed.
    EXPECT_EQ(find_leftovers(ctx()).value().size(), 2u);
}

class AdminerFiles : public test_support::OpsTest {
protected:
    // The Adminer runtime as an earlier install left it in the runtime cache.
    void SetUp() override {
        // Must come first: ctx() dereferences a pointer that the base SetUp fills.
        OpsTest::SetUp();
        const fs::path install = runtime::runtime_install_dir(ctx().paths.runtimes_dir(), runtime::RuntimeKind::Adminer,
                                                              adminer_version);
        write_text(install / "adminer.php", "<?php // the engine");
        // The marker carries the same version as the install folder, so the two agree on what is
        // installed.
        write_text(install / runtime::marker_name, runtime::marker_text(adminer_version));
    }
};

TEST_F(AdminerFiles, BothFilesInTheDocumentRootAndTheUrl) {
    NewSite record = new_site("blog", 8080, 8443);
    // Set before the record is stored, because enter() fetches the site by its id. It turns the
    // URL's scheme to https; port 8443 does not appear in the URL.
    record.https = true;
    const Site site = store_site(record);
    auto url = install_adminer(ctx(), enter(site.id));
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(*url, "https://blog.local/adminer.php");
    const fs::path app = ctx().paths.sites_dir() / "blog" / "app";
    EXPECT_EQ(read_text(app / "adminer-engine.php"), "<?php // the engine");
    const std::string entry = read_text(app / "adminer.php");
    // The database port is derived from the HTTP port: 8080 + 2000 = 10080.
    EXPECT_THAT(entry, HasSubstr("    'server'   => '127.0.0.1:10080',\n"));
    EXPECT_THAT(entry, HasSubstr("    'db'       => 'wp_blog',\n"));
    EXPECT_THAT(entry, HasSubstr("            return 'qurlex';\n"));
    struct stat st {};
    ASSERT_EQ(::stat((app / "adminer.php").c_str(), &st), 0);
    // The mask keeps the group and other bits: 0600 gives 0, while 0640 would give 040 and fail.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the entry file holds the database password";
    // Again: the same content, nothing else changes.
    ASSERT_TRUE(install_adminer(ctx(), enter(site.id)));
    EXPECT_EQ(read_text(app / "adminer.php"), entry);
}

}  // namespace
}  // namespace fennox::ops
