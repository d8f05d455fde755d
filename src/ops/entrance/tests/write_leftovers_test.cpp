// What writes of fennox's killed midway leave beside its own files, told apart from the user's files.
#include <gtest/gtest.h>

#include <fstream>

#include "app/tests/temp_dir.hpp"
#include "ops/entrance/write_leftovers.hpp"

namespace fennox::ops {
namespace {

namespace fs = std::filesystem;

struct Row {
    const char* relative;
    bool leftover;
};

// One table for the question and for the removal.
const Row kRows[] = {
    {"conf/nginx/site.conf.tmp-AbC123", true},
    {"conf/php/php.ini.tmp-000000", true},
    {"conf/mariadb/my.cnf.tmp-x9Y8z7", true},
    {"conf/apache/httpd.conf.tmp-qwerty", true},
    {"logs/nginx-access.log.1.tmp-QwErTy", true},
    {"run/mariadb.pid.tmp-0000zz", true},
    {"db-switch.json.tmp-abcdef", true},
    {"lifecycle.json.tmp-abcdef", true},
    {"wordpress-not-installed.tmp-abcdef", true},
    {"adminer-engine.php.tmp-abcdef", true},
    {"app/wp-config.php.tmp-Xy12z9", true},
    {"app/router.php.tmp-Xy12z9", true},
    {"app/adminer.php.tmp-Xy12z9", true},
    {"app/wp-content/mu-plugins/fennox-magic-login.php.tmp-zzzzzz", true},
    // The user's files, and names of another form.
    {"app/notes.txt.tmp-abcdef", false},
    {"app/wp-config.php.tmp-abc", false},
    {"app/wp-config.php.tmp-abcdefg", false},
    {"app/wp-config.php.tmp-abc-ef", false},
    {"app/wp-content/uploads/photo.php.tmp-abcdef", false},
    {"app/wp-content/mu-plugins/other.php.tmp-abcdef", false},
    {"notes.txt.tmp-abcdef", false},
    {"conf/nginx/site.conf", false},
    {"db/mysql/user.MYD.tmp-abcdef", false},
};

TEST(WriteLeftovers, OnlyTheTemporaryNamesOfFennoxsOwnFilesAreLeftovers) {
    for (const auto& row : kRows) EXPECT_EQ(is_write_leftover(row.relative), row.leftover) << row.relative;
}

TEST(WriteLeftovers, TheyAreRemovedAndNothingElseIs) {
    test_support::TempDir dir;
    const fs::path site = dir / "site";
    for (const auto& row : kRows) {
        fs::create_directories((site / row.relative).parent_path());
        std::ofstream(site / row.relative) << "half";
    }
    // A folder of fennox's swapped for a link is not searched: it leads to the user's files.
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "site.conf.tmp-AbC123") << "the user's";
    fs::remove_all(site / "conf" / "php");
    fs::create_directory_symlink(dir / "elsewhere", site / "conf" / "php");

    const auto removed = remove_write_leftovers(site);
    for (const auto& row : kRows) {
        if (std::string_view(row.relative).starts_with("conf/php/")) continue;
        EXPECT_EQ(fs::exists(site / row.relative), !row.leftover) << row.relative;
    }
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "site.conf.tmp-AbC123"));
    EXPECT_EQ(removed.size(), 13u);
}

}  // namespace
}  // namespace fennox::ops
