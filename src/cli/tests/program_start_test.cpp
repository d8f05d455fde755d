// What every run of fennox does before its command: the first run creates the folder tree,
// config.toml, the database and the certificate authority; later runs write nothing; broken state
// ends the run with its own error; argument errors end it before anything exists.
#include <gtest/gtest.h>

#include <chrono>

#include "app/global_config.hpp"
#include "app/tests/text_files.hpp"
#include "ca/ca_paths.hpp"
#include "ops/tests/tree_listing.hpp"
#include "program.hpp"
#include "support.hpp"

namespace fennox::cli::test {
namespace {

namespace fs = std::filesystem;

using test_support::read_text;
using test_support::write_text;

// The UTC day, which names the log file.
long utc_day() {
    return std::chrono::duration_cast<std::chrono::days>(std::chrono::system_clock::now().time_since_epoch()).count();
}

using Start = Program;

TEST_F(Start, FirstInfoCreatesTheStateAndPrintsItsFoldersAndSettings) {
    const auto day = utc_day();
    const auto r = fennox({"info"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Paths p = paths();
    EXPECT_EQ(r.out, "data dir    : " + p.data_dir.string() + "\n" +
                         "config file : " + p.config_file().string() + "\n" +
                         "cache dir   : " + p.cache_dir.string() + "\n" +
                         "database    : " + p.db_file().string() + "\n" +
                         "default php : 8.5.5\n"
                         "default db  : mariadb 11.8.8\n"
                         "router mode : site-domains\n");
    for (const auto& dir : {p.cache_dir, p.runtimes_dir(), p.downloads_dir(), p.sites_dir(), p.router_dir(), p.logs_dir()}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    }
    EXPECT_EQ(read_text(p.config_file()), GlobalConfig::defaults().serialize());
    EXPECT_TRUE(fs::is_regular_file(p.db_file()));
    EXPECT_TRUE(fs::is_regular_file(ca::root_cert_path(p.ca_dir())));
    EXPECT_TRUE(fs::is_regular_file(ca::root_key_path(p.ca_dir())));
    EXPECT_EQ(fs::status(p.data_dir).permissions(), fs::perms::owner_all);
    // A read-only command takes no lock, so it leaves no lock file.
    EXPECT_FALSE(fs::exists(p.lock_file()));

    auto before = test_support::tree_listing(home());
    const auto again = fennox({"info"});
    EXPECT_EQ(again.status.code, 0);
    EXPECT_EQ(again.out, r.out);
    auto after = test_support::tree_listing(home());
    if (utc_day() != day) {
        // A new day starts a new log file; everything else must still be as it was.
        std::erase_if(before, [](const auto& e) { return e.first.find("/logs/") != std::string::npos; });
        std::erase_if(after, [](const auto& e) { return e.first.find("/logs/") != std::string::npos; });
    }
    EXPECT_EQ(after, before);
}

TEST_F(Start, InfoShowsTheSettingsOfAnExistingConfig) {
    const std::string text = "router_mode = \"localhost\"\ndefault_php = \"8.2.28\"\n";
    write_text(paths().config_file(), text);
    const auto r = fennox({"info"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_NE(r.out.find("\ndefault php : 8.2.28\ndefault db  : mariadb 11.8.8\nrouter mode : localhost\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(read_text(paths().config_file()), text);  // keys left out are not added to the file
}

TEST_F(Start, BrokenStateEndsEveryCommandWithItsErrorAndStaysUntouched) {
    struct Case {
        std::string what;
        fs::path file;
        std::string content;
        std::string err_start;
        std::string cause;
    };
    const Paths p = paths();
    const std::vector<Case> cases = {
        {"config.toml that does not parse", p.config_file(), "default_php = \n",
         "Error: config parse error: " + p.config_file().string() + ": ", " at line 1 column "},
        {"a database that is not one", p.db_file(), std::string(4096, 'x'),
         "Error: the state database " + p.db_file().string() + " is damaged and cannot be read: move it aside",
         "\n\nCaused by:\n    file is not a database\n"},
    };
    for (const auto& c : cases) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"info"}, {"list"}, {"blueprints"}}) {
            SCOPED_TRACE(c.what + ": " + command_line(args));
            fs::remove_all(home() / "data");
            fs::remove_all(home() / "config");
            write_text(c.file, c.content);
            const auto r = fennox(args);
            EXPECT_EQ(r.status.code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
            EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
            // What the message says is not said again below it.
            if (c.file == p.config_file()) {
                EXPECT_EQ(r.err.find("Caused by"), std::string::npos) << r.err;
            }
            EXPECT_EQ(read_text(c.file), c.content);
            // The run ended at the broken step: no authority, no lock, no log.
            EXPECT_FALSE(fs::exists(ca::root_cert_path(p.ca_dir())));
            EXPECT_FALSE(fs::exists(p.lock_file()));
            EXPECT_TRUE(fs::is_empty(p.logs_dir()));
        }
    }
}

TEST_F(Start, ArgumentErrorsHelpAndVersionTouchNothing) {
    struct Case {
        std::vector<std::string> args;
        int code;
        bool on_stdout;
    };
    const std::vector<Case> cases = {
        {{}, 2, false},
        {{"create"}, 2, false},
        {{"nosuch"}, 2, false},
        {{"start", "blog", "extra"}, 2, false},
        {{"versions", "PHP"}, 2, false},
        {{"versions", "php", "--limit", "-1"}, 2, false},
        {{"start", "bl\xFFog"}, 2, false},
        {{"--help"}, 0, true},
        {{"help", "list"}, 0, true},
        {{"create", "--help"}, 0, true},
        {{"-V"}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(command_line(c.args));
        const auto r = fennox(c.args);
        EXPECT_EQ(r.status.code, c.code);
        EXPECT_EQ(r.out.empty(), !c.on_stdout);
        EXPECT_EQ(r.err.empty(), c.on_stdout);
        EXPECT_FALSE(r.err.starts_with("Error: ")) << r.err;
        EXPECT_TRUE(fs::is_empty(home())) << "the run created " << fs::directory_iterator(home())->path();
    }
    // The texts are the parser's own.
    EXPECT_EQ(fennox({}).err, golden("root"));
    EXPECT_EQ(fennox({"help", "versions"}).out, golden("versions"));
    EXPECT_EQ(fennox({"create", "--help"}).out, golden("create"));
}

// create's help names where the administrator password comes from and its value: the configured
// one, read without writing anything; a config.toml that cannot be read shows the built-in one.
TEST_F(Start, CreateHelpShowsTheConfiguredPassword) {
    const std::string builtin = "[default: the wp_admin_password setting, lindworm]";
    const struct {
        std::string config;
        std::string shown;
    } cases[] = {
        {"wp_admin_password = \"s3cret pass\"\n", "[default: the wp_admin_password setting, s3cret pass]"},
        {"default_php = \"8.2.28\"\n", builtin},
        {"wp_admin_password = \n", builtin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        write_text(paths().config_file(), c.config);
        for (const auto& args : {std::vector<std::string>{"create", "--help"}, {"help", "create"}}) {
            const auto r = fennox(args);
            EXPECT_EQ(r.status.code, 0) << r.err;
            EXPECT_NE(r.out.find("--admin-pass <ADMIN_PASS>    " + c.shown + "\n"), std::string::npos) << r.out;
        }
        EXPECT_EQ(read_text(paths().config_file()), c.config);
        EXPECT_FALSE(fs::exists(paths().data_dir));
    }
}

}  // namespace
}  // namespace fennox::cli::test
