/*
 * Tests what opening an AppContext creates, reads and refuses, and then the lists, blueprints and
 * shutdown that work on an opened one. The fixture puts the data, config and cache folders under
 * its own TempDir, so the tests use real files and a real state database. Some tests open the same
 * paths more than once, with scopes that destroy one context before the next is opened. The
 * shutdown test starts real processes and has to end the survivor itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>

#include "app/tests/temp_dir.hpp"
#include "app/tests/text_files.hpp"
#include "ca/ca_paths.hpp"
#include "ops/app_context.hpp"
#include "ops/end_of_run.hpp"
#include "ops/site/list_sites.hpp"
#include "ops/tools/blueprints.hpp"
#include "ops/tools/version_lists.hpp"
#include "platform/signals.hpp"
#include "store/tests/store_fixture.hpp"
#include "tree_listing.hpp"

namespace fennox::ops {
namespace {

namespace fs = std::filesystem;

using test_support::read_text;
using test_support::write_text;

// Nothing exists under paths() until a test writes a file there or calls open(), which lets a test
// prepare a config or a broken database beforehand.
class Context : public ::testing::Test {
protected:
    Paths paths() const { return Paths{dir_ / "data" / "fennox", dir_ / "config" / "fennox", dir_ / "cache" / "fennox"}; }

    // A null result has already recorded the failure with its message, but the test goes on, so
    // callers assert the pointer before using it.
    std::unique_ptr<AppContext> open() {
        auto ctx = AppContext::open_at(paths());
        if (!ctx) {
            ADD_FAILURE() << ctx.error().message;
            return nullptr;
        }
        return std::move(*ctx);
    }

    test_support::TempDir dir_;
};

TEST_F(Context, FirstOpenCreatesEverythingAndTheNextChangesNothing) {
    const Paths p = paths();
    {
        // The scope ends this context before the tree is listed, so the files are seen as a
        // finished command leaves them.
        auto ctx = open();
        ASSERT_TRUE(ctx);
        EXPECT_EQ(ctx->paths, p);
        EXPECT_EQ(ctx->ca_dir, p.data_dir / "ca");
        EXPECT_EQ(ctx->runtimes.runtimes_dir(), p.data_dir / "runtimes");
        EXPECT_EQ(ctx->config, GlobalConfig::defaults());
        // The front proxy's nginx need not be installed for a command to run.
        EXPECT_EQ(ctx->router.nginx_exe(), p.data_dir / "runtimes" / "nginx" / "1.30.4" / "nginx");
        EXPECT_EQ(ctx->router.prefix_dir(), p.router_dir());
    }
    for (const auto& dir : {p.data_dir, p.config_dir, p.cache_dir, p.runtimes_dir(), p.downloads_dir(), p.sites_dir(),
                            p.ca_dir(), p.router_dir(), p.logs_dir()}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    }
    // The first opening writes the defaults out, so the file holds exactly their serialised form.
    EXPECT_EQ(read_text(p.config_file()), GlobalConfig::defaults().serialize());
    EXPECT_TRUE(fs::is_regular_file(p.db_file()));
    EXPECT_TRUE(fs::is_regular_file(ca::root_cert_path(p.ca_dir())));
    EXPECT_TRUE(fs::is_regular_file(ca::root_key_path(p.ca_dir())));

    // Comparing the whole listing before and after catches a file that the second opening adds,
    // removes or changes in a way the listing shows, such as a newly made root certificate.
    const auto before = test_support::tree_listing(dir_.path());
    {
        auto again = open();
        ASSERT_TRUE(again);
    }
    EXPECT_EQ(test_support::tree_listing(dir_.path()), before);
}

TEST_F(Context, AnExistingConfigIsReadNeverRewritten) {
    // Keys left out take their defaults in memory only; unknown keys stay the user's.
    const std::string text = "default_php = \"8.2.28\"\nmy_own_key = 1\n";
    write_text(paths().config_file(), text);
    auto ctx = open();
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->config.default_php, "8.2.28");
    // The text does not name an nginx version, so this value comes from the defaults. The last
    // check shows that it was not written back to the file.
    EXPECT_EQ(ctx->config.default_nginx, GlobalConfig::defaults().default_nginx);
    EXPECT_EQ(ctx->router.nginx_exe(), ctx->paths.runtimes_dir() / "nginx" / "1.30.4" / "nginx");
    EXPECT_EQ(read_text(paths().config_file()), text);
}

TEST_F(Context, TheFrontProxyRunsTheConfiguredNginx) {
    write_text(paths().config_file(), "default_nginx = \"1.29.0\"\n");
    auto ctx = open();
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->router.nginx_exe(), ctx->paths.runtimes_dir() / "nginx" / "1.29.0" / "nginx");
    // The path follows from the configured version alone; opening succeeds although no such nginx
    // is installed.
    EXPECT_FALSE(fs::exists(ctx->router.nginx_exe()));
}

TEST_F(Context, EachFailingStepEndsTheOpeningWithItsOwnError) {
    // The two last flags show how far the opening got, by the files present afterwards. In the
    // database case database_made is true because prepare itself writes that file.
    struct Case {
        std::string what;
        std::function<void(const Paths&)> prepare;
        std::string message_start;
        bool has_cause;
        bool database_made;
        bool authority_made;
    };
    // The rows follow the order of the steps: folders, config, database, certificate authority. A
    // broken config therefore leaves no database, and a damaged database leaves no root
    // certificate.
    const std::vector<Case> cases = {
        {"folder where a file is", [&](const Paths&) { write_text(dir_ / "data", "x"); },
         "io error: " + paths().data_dir.string() + ": ", false, false, false},
        {"config syntax", [](const Paths& p) { write_text(p.config_file(), "default_php = \n"); },
         "config parse error: " + paths().config_file().string() + ": ", false, false, false},
        {"config value", [](const Paths& p) { write_text(p.config_file(), "default_php = \"../8\"\n"); },
         "invalid configuration: " + paths().config_file().string() + ": ", false, false, false},
        {"database", [](const Paths& p) { write_text(p.db_file(), std::string(4096, 'x')); },
         "the state database " + paths().db_file().string() + " is damaged and cannot be read: ", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In the first case "data" is a plain file, which remove_all takes away as well as a
        // folder. Without this a round would start on what the one before it left.
        fs::remove_all(dir_ / "data");
        fs::remove_all(dir_ / "config");
        const Paths p = paths();
        c.prepare(p);
        // Taken after prepare, so it lists what the user made. The loop below goes over these
        // entries alone, which leaves the opening free to add folders before it fails.
        const auto before = test_support::tree_listing(dir_.path());
        auto ctx = AppContext::open_at(p);
        ASSERT_FALSE(ctx);
        // The compared start ends where the detail of the failure begins, which depends on the
        // system or a library.
        EXPECT_TRUE(ctx.error().message.starts_with(c.message_start)) << ctx.error().message;
        EXPECT_EQ(ctx.error().causes.size(), c.has_cause ? 1u : 0u);
        // What the user made is never replaced, and later steps never run.
        for (const auto& [entry, line] : before) {
            EXPECT_EQ(test_support::tree_listing(dir_.path())[entry], line) << entry;
        }
        EXPECT_EQ(fs::exists(p.db_file()), c.database_made);
        EXPECT_EQ(fs::exists(ca::root_cert_path(p.ca_dir())), c.authority_made);
    }
}

TEST_F(Context, SiteViewsComeInNameOrderWithTheirWordPressVersions) {
    auto ctx = open();
    ASSERT_TRUE(ctx);
    // A store without sites gives an empty list, not an error.
    auto views = list_site_views(*ctx);
    ASSERT_TRUE(views);
    EXPECT_TRUE(views->empty());

    // The sites go in as zeta, alpha and ../evil, so a list in order of insertion would fail the
    // checks below.
    auto zeta = test_support::new_site("zeta", 10010, 20010);
    zeta.https = true;
    ASSERT_TRUE(ctx->store.insert_site(zeta));
    ASSERT_TRUE(ctx->store.insert_site(test_support::new_site("alpha", 10000, 20000)));
    // A stored name that is not a site name never names a folder, even one that holds WordPress.
    ASSERT_TRUE(ctx->store.insert_site(test_support::new_site("../evil", 10020, 20020)));
    // This is where the stored name would lead if it were joined to a sites folder directly under
    // the data folder. A version of 1.0 in the view would show that it was used as a path.
    write_text(ctx->paths.data_dir / "evil" / "app" / "wp-includes" / "version.php", "$wp_version = '1.0';\n");
    write_text(ctx->paths.sites_dir() / "zeta" / "app" / "wp-includes" / "version.php", "$wp_version = '6.8.2';\n");
    // A site folder without WordPress in it: its version stays the em dash.
    fs::create_directories(ctx->paths.sites_dir() / "alpha");

    views = list_site_views(*ctx);
    ASSERT_TRUE(views);
    ASSERT_EQ(views->size(), 3u);
    // The dot sorts before the letters, which puts this name first.
    EXPECT_EQ((*views)[0].name, "../evil");
    EXPECT_EQ((*views)[0].wp_version, "\u2014");
    EXPECT_EQ((*views)[1].name, "alpha");
    EXPECT_EQ((*views)[1].wp_version, "\u2014");
    EXPECT_EQ((*views)[2].name, "zeta");
    EXPECT_EQ((*views)[2].wp_version, "6.8.2");
    EXPECT_EQ((*views)[2].url, "https://zeta.local");
    for (const auto& view : *views) EXPECT_TRUE(view.warnings.empty());
}

// A state database cut to zero bytes is taken for a new, empty one: the list is empty while the site
// folders (some perhaps running) are still there, and a warning says so, naming the file. Only real
// folders with a database count; a stored site silences it.
TEST_F(Context, AnEmptiedStateDatabaseBesideSiteFoldersIsWarnedAbout) {
    const Paths p = paths();
    {
        auto ctx = open();
        ASSERT_TRUE(ctx);
        ASSERT_TRUE(ctx->store.insert_site(test_support::new_site("blog", 10000, 20000)));
        // The site is stored and has no folder yet, so there is nothing to warn about.
        EXPECT_EQ(unknown_site_folders_warning(*ctx, list_site_views(*ctx).value()), std::nullopt);
    }
    // Two entries that must not count: a folder with an app but no database, and a symbolic link
    // to an outside folder that does hold one.
    write_text(p.sites_dir() / "half" / "app" / "index.php", "<?php");
    write_text(dir_ / "outside" / "db" / "mysql" / "user.MYD", "users");
    fs::create_directory_symlink(dir_ / "outside", p.sites_dir() / "linked");
    {
        auto ctx = open();
        ASSERT_TRUE(ctx);
        EXPECT_EQ(unknown_site_folders_warning(*ctx, list_site_views(*ctx).value()), std::nullopt)
            << "no folder with a database of its own";
    }
    // From here on one real site folder has a database of its own.
    write_text(p.sites_dir() / "blog" / "db" / "mysql" / "user.MYD", "users");
    fs::resize_file(p.db_file(), 0);
    auto ctx = open();
    ASSERT_TRUE(ctx);
    auto views = list_site_views(*ctx);
    ASSERT_TRUE(views);
    EXPECT_TRUE(views->empty());
    // The text speaks of a single folder although half and linked are still there, which shows
    // that neither was counted.
    EXPECT_EQ(unknown_site_folders_warning(*ctx, *views),
              "the state database " + p.db_file().string() + " holds no site, yet there is a site folder with a "
              "database in " + p.sites_dir().string() + ": if the database was emptied, lost or replaced, these are "
              "sites fennox no longer lists, and their services may still run");
    // The folders are looked at on each call: shop is added after the views were read, and the
    // same views now give a count of 2.
    write_text(p.sites_dir() / "shop" / "db" / "mysql" / "user.MYD", "users");
    EXPECT_THAT(unknown_site_folders_warning(*ctx, *views).value_or(""),
                ::testing::HasSubstr("yet there are 2 site folders with a database in "));
}

TEST_F(Context, BlueprintsAreStoredAsGivenAndListedByName) {
    auto ctx = open();
    ASSERT_TRUE(ctx);
    auto first = save_blueprint(*ctx, "woo", "8.3", "latest");
    // A PHP version that is no version is stored all the same; saving does not check it.
    auto second = save_blueprint(*ctx, "base", "not a version", "6.8.2");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(*second, 2);
    auto list = list_blueprints(*ctx);
    ASSERT_TRUE(list);
    // The ids follow the order of saving and the list follows the names, so base with id 2 comes
    // before woo with id 1. The last two texts are filled in by the store side, as no caller gave
    // them.
    EXPECT_EQ(*list, (std::vector<Blueprint>{{2, "base", "not a version", "6.8.2", "[]", "{}"},
                                             {1, "woo", "8.3", "latest", "[]", "{}"}}));

    // The name alone decides: another PHP version does not make it a different blueprint. The size
    // check after it shows that the refused one left no row.
    auto taken = save_blueprint(*ctx, "woo", "8.2", "latest");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), AppError::conflict("blueprint woo already exists"));
    EXPECT_EQ(list_blueprints(*ctx)->size(), 2u);
}

// "MySQL" is recognised in this spelling too, but "PHP" is not taken for php. A text that matches
// nothing, the empty one included, falls to MariaDB.
TEST(VersionListKind, WhatNamesTheList) {
    const std::vector<std::pair<std::string, VersionListKind>> cases = {
        {"php", VersionListKind::Php},         {"wp", VersionListKind::WordPress},
        {"mysql", VersionListKind::MySql},     {"MySQL", VersionListKind::MySql},
        {"mariadb", VersionListKind::MariaDb}, {"PHP", VersionListKind::MariaDb},
        {"", VersionListKind::MariaDb},
    };
    for (const auto& [what, kind] : cases) EXPECT_EQ(version_list_kind(what), kind) << what;
}

// The end of a command lets the services of running sites go and stops every other one.
TEST_F(Context, ShutdownKeepsOnlyTheServicesOfRunningSites) {
    auto ctx = open();
    ASSERT_TRUE(ctx);
    auto live = ctx->store.insert_site(test_support::new_site("live", 10000, 20000));
    auto idle = ctx->store.insert_site(test_support::new_site("idle", 10010, 20010));
    ASSERT_TRUE(live && idle);
    // The stored status is what tells the two sites apart; their processes are started in the same
    // way.
    ASSERT_TRUE(ctx->store.update_status(live->id, SiteStatus::Running));

    std::map<std::string, std::uint32_t> pids;
    for (const std::string site : {"live", "idle"}) {
        const fs::path folder = ctx->paths.sites_dir() / site;
        fs::create_directories(folder);
        supervisor::ServiceSpec spec;
        spec.name = supervisor::service_name(site, "web");
        // Stands in for a service: it runs long enough for the test and ends by itself after a
        // minute if the test breaks off.
        spec.program = "/bin/sleep";
        spec.args = {"60"};
        spec.cwd = folder;
        spec.pid_file = folder / "web.pid";
        spec.stop_grace = std::chrono::milliseconds(500);
        auto started = ctx->supervisor.start(spec);
        ASSERT_TRUE(started) << started.error().message();
        pids[site] = *ctx->supervisor.pid_of(spec.name);
    }
    // Opened while both processes run, because the supervisor no longer knows them after the
    // shutdown and a bare pid could by then belong to another process.
    auto kept = platform::PinnedProcess::open(pids["live"]);
    auto stopped = platform::PinnedProcess::open(pids["idle"]);
    ASSERT_TRUE(kept && stopped);

    shutdown_services(*ctx);
    // Both jobs are gone from the supervisor, yet one process lives on: it was let go, not
    // stopped.
    EXPECT_TRUE(ctx->supervisor.job_names().empty());
    EXPECT_TRUE(kept->alive());
    EXPECT_FALSE(stopped->alive());
    // A process that goes on running keeps its pid file, by which a later command can find it.
    EXPECT_TRUE(fs::exists(ctx->paths.sites_dir() / "live" / "web.pid"));
    // No supervisor looks after this process any more, so the test ends it here.
    kept->signal(SIGKILL);
}

}  // namespace
}  // namespace fennox::ops
