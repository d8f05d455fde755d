// prune on a real application context, and the Adminer files of a site.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "ca/ca_paths.hpp"
#include "ops/tests/ops_fixture.hpp"
#include "ops/tools/adminer.hpp"
#include "ops/tools/adminer_entry.hpp"
#include "ops/transfer/prune.hpp"
#include "platform/spawn.hpp"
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

TEST_F(Prune, RemovesWhatNoSiteAccountsForAndNeverFollowsALink) {
    store_site(new_site("blog", 18080, 28080));
    const fs::path sites = ctx().paths.sites_dir();
    write_text(sites / "blog" / "app" / "index.php", "kept");
    write_text(sites / "failed" / "app" / "index.php", "12345");
    write_text(ca::site_cert_path(ctx().ca_dir, "gone.local"), "pem");
    write_text(ca::site_cert_path(ctx().ca_dir, "blog.local"), "pem");
    write_text(dir_ / "outside" / "db" / "mysql" / "keep", "keep");
    fs::create_directory_symlink(dir_ / "outside", sites / "linked");
    fs::create_directory_symlink(dir_ / "outside", sites / "failed" / "app" / "out");

    auto removed = prune_leftovers(ctx());
    ASSERT_TRUE(removed) << removed.error().message();
    ASSERT_EQ(removed->size(), 2u);
    EXPECT_EQ((*removed)[0].path, (sites / "failed").string());
    EXPECT_EQ((*removed)[1].kind, "certificate");
    EXPECT_FALSE(fs::exists(fs::symlink_status(sites / "failed")));
    EXPECT_FALSE(fs::exists(ca::site_cert_path(ctx().ca_dir, "gone.local").parent_path()));
    EXPECT_TRUE(fs::exists(sites / "blog" / "app" / "index.php"));
    EXPECT_TRUE(fs::exists(ca::site_cert_path(ctx().ca_dir, "blog.local")));
    EXPECT_TRUE(fs::is_symlink(sites / "linked"));
    EXPECT_EQ(read_text(dir_ / "outside" / "db" / "mysql" / "keep"), "keep");
    EXPECT_TRUE(find_leftovers(ctx()).value().empty());
}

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

// A folder that no record names, while a service still runs from it (a record lost in a crash, a
// delete interrupted before it stopped the services): prune lists it as in use and leaves it. Only
// a pid file that names a live process of the service's program from the runtime cache, working
// inside the folder, as our user, counts; any other pid file is stale and the folder goes.
TEST_F(Prune, AFolderThatAServiceRunsFromIsInUseAndKept) {
    struct Case {
        std::string folder;
        std::string program;   // the stand-in's file name
        std::string pid_stem;  // which service's pid file names it
        std::string cwd;       // below the folder; empty: outside it
        bool ended = false;    // the process has exited when prune looks
        bool kept = false;
        bool from_runtimes = true;  // the program lies in the runtime cache, else in a folder of the user's
    };
    const std::vector<Case> cases = {
        {"db-running", "mariadbd", "mariadb", "db", false, true},
        {"php-running", "php-cgi8.2", "php", ".", false, true},
        {"other-program", "sleep", "mariadb", "db", false, false},
        {"works-elsewhere", "mariadbd", "mariadb", "", false, false},
        {"ended", "mariadbd", "mariadb", "db", true, false},
        {"users-own-php", "php8.2", "php", "app", false, false, false},
    };
    store_site(new_site("blog", 18080, 28080));
    const fs::path sites = ctx().paths.sites_dir();
    std::vector<platform::ChildProcess> children;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path folder = sites / c.folder;
        write_text(folder / "db" / "mysql" / "user.MYD", "users");
        const fs::path exe = (c.from_runtimes ? ctx().paths.runtimes_dir() / "stand-ins" : dir_ / "bin") / c.program;
        fs::create_directories(exe.parent_path());
        // A stand-in that already runs cannot be written again.
        if (!fs::exists(exe)) fs::copy_file("/bin/sleep", exe);
        platform::SpawnOptions options;
        options.program = exe;
        options.args = {c.ended ? "0" : "60"};
        options.cwd = c.cwd.empty() ? dir_.path() : folder / c.cwd;
        fs::create_directories(options.cwd);
        auto child = platform::spawn(options);
        ASSERT_TRUE(child) << child.error().message();
        if (c.ended) {
            ASSERT_TRUE(child->wait());
        }
        write_text(folder / "run" / (c.pid_stem + ".pid"), std::to_string(child->pid()));
        children.push_back(std::move(*child));
    }

    auto listed = find_leftovers(ctx());
    auto pruned = prune_leftovers(ctx());
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_TRUE(pruned) << pruned.error().message();
    EXPECT_EQ(*pruned, *listed);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.folder);
        const auto found = std::find_if(pruned->begin(), pruned->end(),
                                        [&](const Leftover& l) { return l.folder == sites / c.folder; });
        ASSERT_NE(found, pruned->end());
        EXPECT_EQ(found->in_use(), c.kept);
        const std::vector<services::RunningService> running = {{c.pid_stem, children[i].pid()}};
        EXPECT_EQ(found->running, c.kept ? running : std::vector<services::RunningService>{});
        EXPECT_EQ(fs::exists(sites / c.folder / "db" / "mysql" / "user.MYD"), c.kept);
    }
}

class AdminerFiles : public test_support::OpsTest {
protected:
    // The Adminer runtime as an earlier install left it in the runtime cache.
    void SetUp() override {
        OpsTest::SetUp();
        const fs::path install = runtime::runtime_install_dir(ctx().paths.runtimes_dir(), runtime::RuntimeKind::Adminer,
                                                              adminer_version);
        write_text(install / "adminer.php", "<?php // the engine");
        write_text(install / runtime::marker_name, runtime::marker_text(adminer_version));
    }
};

// Only the entry file stands in the document root; the engine, a login form of its own that signs in
// to any server, stands beside the document root, and a copy an earlier run left in it goes.
TEST_F(AdminerFiles, TheEntryFileInTheDocumentRootTheEngineOutsideIt) {
    NewSite record = new_site("blog", 8080, 8443);
    record.https = true;
    const Site site = store_site(record);
    fs::create_directories(ctx().paths.sites_dir() / "blog");
    const fs::path app = ctx().paths.sites_dir() / "blog" / "app";
    write_text(app / "adminer-engine.php", "<?php // an engine an earlier run left");
    auto url = install_adminer(ctx(), enter(site.id));
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(*url, "https://blog.local/adminer.php");
    EXPECT_EQ(read_text(app.parent_path() / "adminer-engine.php"), "<?php // the engine");
    EXPECT_FALSE(fs::exists(fs::symlink_status(app / "adminer-engine.php")));
    const std::string entry = read_text(app / "adminer.php");
    EXPECT_THAT(entry, HasSubstr("    'server'   => '127.0.0.1:10080',\n"));
    EXPECT_THAT(entry, HasSubstr("    'db'       => 'wp_blog',\n"));
    EXPECT_THAT(entry, HasSubstr("            return 'qurlex';\n"));
    struct stat st {};
    ASSERT_EQ(::stat((app / "adminer.php").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the entry file holds the database password";
    // Again: the same content, nothing else changes.
    ASSERT_TRUE(install_adminer(ctx(), enter(site.id)));
    EXPECT_EQ(read_text(app / "adminer.php"), entry);
}

}  // namespace
}  // namespace fennox::ops
