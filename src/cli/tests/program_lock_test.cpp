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

TEST_F(Lock, SiteNamesAreMatchedExactly) {
    ASSERT_EQ(fennox({"info"}).status.code, 0);
    {
        auto store = Store::open(paths().db_file());
        ASSERT_TRUE(store) << store.error().message();
        ASSERT_TRUE(store->insert_site(test_support::new_site("blog", 10000, 20000)));
    }
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string no_blog_caps = "Error: no site named 'Blog' \u2014 `fennox list` shows what exists\n";
    const std::vector<Case> cases = {
        {{"start", "Blog"}, no_blog_caps},
        {{"login", "Blog", "admin"}, no_blog_caps},
        {{"export", "blog ", "/tmp/x.zip"}, "Error: no site named 'blog ' \u2014 `fennox list` shows what exists\n"},
        {{"php", "Blog", "8.3"}, no_blog_caps},
        {{"adminer", "Blog"}, no_blog_caps},
        {{"fix-access", "Blog"}, no_blog_caps},
        {{"domain", "Blog", "new.test"}, no_blog_caps},
        // A command that names no existing site looks nothing up.
        {{"import", "/tmp/none.zip", "other"},
         "Error: validation: import: /tmp/none.zip is not a readable zip archive: io: No such file or directory (os "
         "error 2)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(command_line(c.args));
        const auto r = fennox(c.args);
        EXPECT_EQ(r.status.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace fennox::cli::test
