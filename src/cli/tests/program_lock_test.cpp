// The instance lock between processes, and the commands that name a site.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include "app/instance_lock.hpp"
#include "app/tests/text_files.hpp"
#include "platform/proc_info.hpp"
#include "platform/spawn.hpp"
#include "program.hpp"
#include "runtime/version_cache.hpp"
#include "store/store.hpp"
#include "store/tests/store_fixture.hpp"

namespace fennox::cli::test {
namespace {

namespace fs = std::filesystem;

using Lock = Program;

TEST_F(Lock, WhileAnotherProcessHoldsItLockingCommandsFailAndReadOnlyOnesRun) {
    ASSERT_EQ(fennox({"info"}).status.code, 0);
    // A fresh cached list answers `versions` without asking upstream.
    test_support::write_text(paths().cache_dir / "wordpress-versions.json",
                             runtime::versions::serialize_cached_index({runtime::versions::unix_now(), {"6.8.2"}}));
    // Another fennox holds the lock: a program named fennox (only a fennox program's id counts; any
    // other process may have been handed the id of a fennox that was killed).
    fs::copy_file("/bin/sleep", home() / "fennox");
    platform::SpawnOptions holder_options;
    holder_options.program = home() / "fennox";
    holder_options.args = {"600"};
    auto holder = platform::spawn(holder_options);
    ASSERT_TRUE(holder) << holder.error().message();
    for (int i = 0; i < 500 && platform::process_exe(holder->pid()).value_or(platform::ProcessExe{}).path.filename() !=
                                   "fennox";
         ++i) {
        ::usleep(2000);
    }
    fs::create_directories(paths().lock_file().parent_path());
    test_support::write_text(paths().lock_file(), std::to_string(holder->pid()));
    const std::string lock_error = "Error: Fennox is already running (pid " + std::to_string(holder->pid()) +
                                   ") and owns the sites. Close it and try again.\n";

    // The lock comes before anything the command would do, a site lookup included.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"blueprints", "--save", "base", "--php", "8.2"},
          {"create", "blog"},
          {"start", "nosuch"},
          {"prune", "--yes"}}) {
        SCOPED_TRACE(command_line(args));
        const auto r = fennox(args);
        EXPECT_EQ(r.status.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, lock_error);
    }

    for (const std::vector<std::string>& args : {std::vector<std::string>{"info"},
                                                 {"list"},
                                                 {"versions", "wp"},
                                                 {"blueprints"},
                                                 {"blueprints", "--php", "8.2"},
                                                 {"prune"}}) {
        SCOPED_TRACE(command_line(args));
        const auto r = fennox(args);
        EXPECT_EQ(r.status.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    // This takes no lock either; it ends on its own error.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"access", "nosuch"}}) {
        SCOPED_TRACE(command_line(args));
        const auto r = fennox(args);
        EXPECT_EQ(r.status.code, 1);
        EXPECT_NE(r.err, lock_error);
        EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    }

    // Nothing was saved while the lock was held; once it is free the same command runs and lets it go.
    EXPECT_EQ(fennox({"blueprints"}).out, "(no blueprints yet)\n");
    // The holder ends as a killed fennox would, leaving its file: nothing holds the sites any more.
    holder->signal_group(SIGKILL);
    (void)holder->wait();
    const auto saved = fennox({"blueprints", "--save", "base", "--php", "8.2"});
    EXPECT_EQ(saved.status.code, 0) << saved.err;
    EXPECT_FALSE(fs::exists(paths().lock_file()));
}

TEST_F(Lock, AFailedLockingCommandStillLetsTheLockGo) {
    const auto r = fennox({"start", "nosuch"});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_FALSE(fs::exists(paths().lock_file()));
    EXPECT_TRUE(InstanceLock::acquire(paths()));
}

// Every command that names a site finds it under any name that create turns into that site's name.
// The sites have no folder, so each command ends at the entrance's refusal, which names the site it
// found; delete removes what is left of it.
TEST_F(Lock, SitesAreFoundUnderEveryNameCreateTurnsIntoTheirs) {
    ASSERT_EQ(fennox({"info"}).status.code, 0);
    {
        auto store = Store::open(paths().db_file());
        ASSERT_TRUE(store) << store.error().message();
        ASSERT_TRUE(store->insert_site(test_support::new_site("my-blog", 10000, 20000)));
        ASSERT_TRUE(store->insert_site(test_support::new_site("blog2", 10010, 20010)));
    }
    const auto missing = [&](const std::string& name) {
        return "Error: not found: the folder of site " + name + " is missing: " + (paths().sites_dir() / name).string() +
               " \u2014 put it back, or remove the site with `fennox delete " + name + "`\n";
    };
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"start", "My Blog"}, 1, "", missing("my-blog")},
        {{"stop", "BLOG2"}, 1, "", missing("blog2")},
        {{"php", "My Blog", "8.3"}, 1, "", missing("my-blog")},
        {{"wp", "BLOG2", "6.8.2"}, 1, "", missing("blog2")},
        {{"db", "My Blog", "mariadb", "11.8.8"}, 1, "", missing("my-blog")},
        {{"server", "BLOG2", "apache"}, 1, "", missing("blog2")},
        {{"adminer", "My Blog"}, 1, "", missing("my-blog")},
        {{"domain", "BLOG2", "new.test"}, 1, "", missing("blog2")},
        {{"https", "My Blog", "on"}, 1, "", missing("my-blog")},
        {{"access", "BLOG2"}, 1, "", missing("blog2")},
        {{"fix-access", "My Blog"}, 1, "", missing("my-blog")},
        {{"login", "BLOG2", "admin"}, 1, "", missing("blog2")},
        {{"export", "my blog ", "/tmp/x.zip"}, 1, "", missing("my-blog")},
        {{"delete", "My_Blog"}, 0, "deleted my-blog\n", ""},
        // Neither the name nor its slug is stored.
        {{"start", "my-blog"}, 1, "", "Error: no site named 'my-blog' \u2014 `fennox list` shows what exists\n"},
        {{"stop", "Blog 2"}, 1, "", "Error: no site named 'Blog 2' \u2014 `fennox list` shows what exists\n"},
        // A command that names no existing site looks nothing up.
        {{"import", "/tmp/none.zip", "other"}, 1, "",
         "Error: import: cannot read /tmp/none.zip: No such file or directory (os error 2)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(command_line(c.args));
        const auto r = fennox(c.args);
        EXPECT_EQ(r.status.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace fennox::cli::test
