// The copy of a site's core taken before a switch, and putting it back, also after an interruption;
// and what a copy says when the disk fills up under it.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <functional>
#include <map>

#include "app/tests/in_child.hpp"
#include "provision/copy_dir.hpp"
#include "provision/core_backup.hpp"
#include "support.hpp"

using namespace fennox::provision;
using namespace fennox::provision::test;

namespace {

// Every file and link below `dir` with its content (a link: "-> target").
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = it->path().lexically_relative(dir).string();
        if (it->is_symlink()) {
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            out[rel] = read_file(it->path());
        } else {
            out[rel + "/"] = "";
        }
    }
    return out;
}

class CoreBackup : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(root() / "wp-load.php", "<?php // 6.1\n");
        write_file(root() / "wp-config.php", "<?php define('DB_NAME', 'wp_blog');\n");
        write_file(root() / "wp-includes/version.php", "<?php $wp_version = '6.1.9';\n");
        write_file(root() / "wp-includes/js/old.js", "old\n");
        write_file(root() / "my-notes.txt", "the user's own file\n");
        write_file(root() / "wp-content/uploads/2024/photo.jpg", "JPEG");
        fs::create_symlink("wp-load.php", root() / "load-link.php");
        before_ = tree(root());
    }

    fs::path root() const { return dir_ / "sites/blog/app"; }
    fs::path backup() const { return dir_ / "sites/blog/wordpress-switch"; }

    // What a new core does to the root: files replaced, added, and one inside wp-content added.
    void replace_core() const {
        write_file(root() / "wp-load.php", "<?php // 6.8\n");
        write_file(root() / "wp-includes/version.php", "<?php $wp_version = '6.8.12';\n");
        write_file(root() / "wp-includes/js/new.js", "new\n");
        write_file(root() / "wp-new-in-68.php", "<?php\n");
        write_file(root() / "wp-config.php", "<?php define('WP_AUTO_UPDATE_CORE', false);\n");
        write_file(root() / "wp-content/themes/twentytwentyfive/style.css", "/* new theme */\n");
    }

    TempDir dir_;
    std::map<std::string, std::string> before_;
};

}  // namespace

TEST_F(CoreBackup, TheCoreComesBackWithItsConfigurationAndContentIsLeftAlone) {
    auto entries = core_entry_names(root());
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (std::vector<std::string>{"load-link.php", "my-notes.txt", "wp-config.php", "wp-includes",
                                                  "wp-load.php"}));
    ASSERT_TRUE(back_up_core(root(), backup(), *entries));
    replace_core();

    ASSERT_TRUE(restore_core(root(), backup(), *entries));
    auto after = tree(root());
    // The one thing the switch added to wp-content stays; everything else is as before.
    EXPECT_EQ(after.erase("wp-content/themes/twentytwentyfive/style.css"), 1u);
    after.erase("wp-content/themes/twentytwentyfive/");
    after.erase("wp-content/themes/");
    EXPECT_EQ(after, before_);
    EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(CoreBackup, AnInterruptedRestoreFinishesWhenRunAgain) {
    auto entries = core_entry_names(root());
    ASSERT_TRUE(entries);
    ASSERT_TRUE(back_up_core(root(), backup(), *entries));
    replace_core();
    // As if killed halfway: the added file removed, one entry moved back, one root entry already
    // removed but its copy not moved yet.
    fs::remove(root() / "wp-new-in-68.php");
    fs::remove_all(root() / "wp-includes");
    fs::rename(backup() / "wp-includes", root() / "wp-includes");
    fs::remove(root() / "wp-load.php");

    ASSERT_TRUE(restore_core(root(), backup(), *entries));
    auto after = tree(root());
    for (const auto& name : {"wp-content/themes/twentytwentyfive/style.css", "wp-content/themes/twentytwentyfive/",
                             "wp-content/themes/"}) {
        after.erase(name);
    }
    EXPECT_EQ(after, before_);
    // Once finished, running it again changes nothing.
    ASSERT_TRUE(restore_core(root(), backup(), *entries));
    EXPECT_EQ(tree(root()).size(), after.size() + 3);
}

TEST_F(CoreBackup, ABackupReplacesAStaleOneAndNamesOutsideTheRuleAreRefused) {
    write_file(backup() / "stale.php", "left by an interrupted backup\n");
    ASSERT_TRUE(back_up_core(root(), backup(), {"wp-load.php"}));
    EXPECT_FALSE(fs::exists(backup() / "stale.php"));
    EXPECT_EQ(read_file(backup() / "wp-load.php"), "<?php // 6.1\n");

    for (const std::string bad : {"..", "../app", "wp-content", "", "."}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(is_core_entry_name(bad));
        EXPECT_FALSE(restore_core(root(), backup(), {"wp-load.php", bad}));
    }
    // Nothing was touched by the refused restores.
    EXPECT_EQ(tree(root()), before_);
}

namespace {

// Runs `copy` in a child process with a private mount namespace in which `full` is a tmpfs of 64 KiB,
// and returns the text of the error it gave ("" when it succeeded); none when no such namespace can
// be made here.
std::optional<std::string> on_a_small_disk(const fs::path& full,
                                           const std::function<std::expected<void, ProvisionError>()>& copy) {
    fs::create_directories(full);
    return fennox::test_support::text_from_child(
        [&] {
            return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
        },
        [&] {
            auto copied = copy();
            return copied ? std::string() : copied.error().message();
        });
}

}  // namespace

// A copy that runs out of space says so with the path, also when the disk filled up halfway through
// a file (where the standard library's copy reports an I/O error), and a folder copy never skips a
// file for want of space.
TEST_F(CoreBackup, ACopyThatRunsOutOfSpaceSaysSoWithThePath) {
    if (::geteuid() != 0) GTEST_SKIP() << "a small file system of its own needs a private mount namespace, made as root";
    const std::string big(256 * 1024, 'x');
    write_file(root() / "wp-includes/js/big.js", big);
    write_file(dir_ / "top/style.css", big);
    write_file(dir_ / "deep/theme/parts/header.html", big);
    const fs::path full = dir_ / "full";
    struct Case {
        std::string what;
        std::function<std::expected<void, ProvisionError>()> copy;
        fs::path failed;
    };
    const std::vector<Case> cases = {
        {"the core backup", [&] { return back_up_core(root(), full / "backup", {"wp-includes"}); },
         full / "backup/wp-includes/js/big.js"},
        {"a file at the top of a folder copy",
         [&]() -> std::expected<void, ProvisionError> {
             auto copied = copy_dir_all(dir_ / "top", full / "top");
             if (!copied) return std::unexpected(copied.error());
             return {};
         },
         full / "top/style.css"},
        {"a file deeper in a folder copy",
         [&]() -> std::expected<void, ProvisionError> {
             auto copied = copy_dir_all(dir_ / "deep", full / "deep");
             if (!copied) return std::unexpected(copied.error());
             return {};
         },
         full / "deep/theme/parts/header.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto text = on_a_small_disk(full, c.copy);
        if (!text) GTEST_SKIP() << "no private mount namespace here";
        EXPECT_THAT(*text, ::testing::StartsWith("io: copying to " + c.failed.string()));
        EXPECT_THAT(*text, ::testing::EndsWith(": No space left on device (os error 28)"));
    }
}
