// The copy of a site's core taken before a switch, and putting it back, also after an interruption.
#include <map>

#include "provision/core_backup.hpp"
#include "support.hpp"

using namespace fennox::provision;
using namespace fennox::provision::test;

namespace {

// Every file and link below `dir` with its content (a link: "-> target").
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = fs::relative(it->path(), dir).string();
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
