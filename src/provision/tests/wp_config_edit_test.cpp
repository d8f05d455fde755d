// Line edits of an existing wp-config.php.
#include <sys/stat.h>

#include "provision/wp_config_edit.hpp"
#include "support.hpp"

using namespace fennox::provision;
using namespace fennox::provision::test;

namespace {

// file() is only a path until a test puts something there, which lets the tests cover a missing
// file, a folder and a link under the same name.
class WpConfigEdit : public ::testing::Test {
protected:
    fs::path file() const { return dir_ / "wp-config.php"; }
    TempDir dir_;
};

}  // namespace

TEST_F(WpConfigEdit, DbHostReplacesBothFormsAndWritesLfEnds) {
    // One input for several rules: CRLF ends, indentation, spaces inside the parentheses and no
    // newline at the end. Both active DB_HOST lines come out in one form without their
    // indentation, while the commented one and DB_NAME keep their text.
    write_file(file(), "<?php\r\n  define( 'DB_HOST', 'localhost:3306' );\r\ndefine('DB_NAME', 'wp');\r\n"
                       "\tdefine('DB_HOST','old');\r\n// define('DB_HOST', 'comment')\r\n$x = 1;");
    ::chmod(file().c_str(), 0640);
    ASSERT_TRUE(set_db_host(file(), "127.0.0.1:12345"));
    EXPECT_EQ(read_file(file()), "<?php\ndefine('DB_HOST', '127.0.0.1:12345');\ndefine('DB_NAME', 'wp');\n"
                                 "define('DB_HOST', '127.0.0.1:12345');\n// define('DB_HOST', 'comment')\n$x = 1;\n");
    // The mode set before the edit must survive it, or a rewrite could open the file to other
    // users.
    struct stat st{};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // No DB_HOST line: the file is still normalised.
    write_file(file(), "a\r\nb");
    // This success with changed line ends is where set_db_host differs from set_site_url_defines,
    // which leaves a file without matching lines as it is.
    ASSERT_TRUE(set_db_host(file(), "127.0.0.1:1"));
    EXPECT_EQ(read_file(file()), "a\nb\n");
}

TEST_F(WpConfigEdit, SiteUrlDefinesOnlyWhenPresent) {
    // What WP-CLI's config create writes has no URL defines: nothing changes, not even line ends.
    const std::string wp_cli_made = "<?php\r\ndefine( 'DB_NAME', 'wp' );\r\n// define( 'WP_HOME', 'comment' );\r\n";
    write_file(file(), wp_cli_made);
    auto changed = set_site_url_defines(file(), "https://new.local");
    // The result has two layers: this checks that the call worked, and *changed tells whether the
    // file was rewritten.
    ASSERT_TRUE(changed);
    EXPECT_FALSE(*changed);
    EXPECT_EQ(read_file(file()), wp_cli_made);

    // Both forms are moved: a define left with the old address would keep WordPress there.
    write_file(file(), "<?php\r\n  define('WP_HOME', 'http://old.local');\n\tdefine( 'WP_SITEURL', 'http://old.local' );\nx");
    // The quote has to be escaped to stay inside the PHP string: it's is written as it\'s, with
    // the backslash doubled in the C++ literal below.
    changed = set_site_url_defines(file(), "https://new.local/it's");
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    EXPECT_EQ(read_file(file()), "<?php\ndefine('WP_HOME', 'https://new.local/it\\'s');\n"
                                 "define('WP_SITEURL', 'https://new.local/it\\'s');\nx\n");
}

TEST_F(WpConfigEdit, UnreadableFilesAreLeftAlone) {
    // Missing: nothing is created.
    ASSERT_TRUE(set_db_host(file(), "127.0.0.1:1"));
    EXPECT_FALSE(fs::exists(file()));
    // value() throws on an error, so this line demands both that the call succeeded and that it
    // reports no change.
    EXPECT_FALSE(set_site_url_defines(file(), "http://x").value());
    EXPECT_FALSE(fs::exists(file()));

    // Not UTF-8: left byte for byte.
    const std::string latin1 = "<?php\ndefine('DB_HOST', 'caf\xe9');\r\n";
    write_file(file(), latin1);
    ASSERT_TRUE(set_db_host(file(), "127.0.0.1:1"));
    EXPECT_FALSE(set_site_url_defines(file(), "http://x").value());
    EXPECT_EQ(read_file(file()), latin1);

    // A folder in its place.
    fs::remove(file());
    fs::create_directory(file());
    // Success here means there was nothing to edit; the folder must still be one afterwards.
    EXPECT_TRUE(set_db_host(file(), "127.0.0.1:1"));
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(WpConfigEdit, ALinkedFileIsEditedWhereItLives) {
    write_file(dir_ / "shared/wp-config.php", "define('DB_HOST', 'old');\n");
    // Moving a new file onto the link's name would replace the link and leave the shared file old,
    // so both the link and its target are checked.
    fs::create_symlink(dir_ / "shared/wp-config.php", file());
    ASSERT_TRUE(set_db_host(file(), "127.0.0.1:2"));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(read_file(dir_ / "shared/wp-config.php"), "define('DB_HOST', '127.0.0.1:2');\n");
}

TEST_F(WpConfigEdit, AFailedWriteIsInternal) {
    // An ordinary owner may still write to the file itself, so the refusal expected below comes
    // from the folder, which is closed to new entries.
    write_file(file(), "define('DB_HOST', 'old');\n");
    ::chmod(file().c_str(), 0644);
    ::chmod(dir_.path().c_str(), 0555);
    // Root writes into read-only folders, so as root the edit runs as nobody.
    auto outcome = as_ordinary_user([&]() -> std::string {
        // Each way to end gives its own text, since assertions made inside a child process would
        // not reach this test.
        auto result = set_db_host(file(), "127.0.0.1:2");
        if (result) return "succeeded";
        if (result.error().kind() != fennox::AppError::Kind::Internal) return "not Internal: " + result.error().debug();
        return result.error().text();
    });
    ::chmod(dir_.path().c_str(), 0755);
    // The folder's mode is restored before the checks, so it can be emptied again whatever they
    // find.
    EXPECT_NE(outcome.find("Permission denied (os error 13)"), std::string::npos) << outcome;
    // The old line must be intact: a failed write may not leave a shortened or half-written
    // configuration.
    EXPECT_EQ(read_file(file()), "define('DB_HOST', 'old');\n");
}
