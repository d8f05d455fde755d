/*
 * Builds real folder trees in temporary directories, runs remove_tree_nofollow on them, and checks
 * both the returned errno value and what is left on disk. Trees with symbolic links are paired
 * with a second temporary directory holding a file that must outlive the removal, which shows that
 * links were unlinked rather than followed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "app/tests/temp_dir.hpp"
#include "platform/tree_removal.hpp"

using namespace fennox::platform;
namespace fs = std::filesystem;
using fennox::test_support::TempDir;

namespace {

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// A folder outside the tree that links inside it point at; it must survive every removal.
struct Outside {
    TempDir dir;
    // Initialized from `dir`, so it has to stay declared after it.
    fs::path file = dir / "keep" / "precious.txt";
    Outside() { touch(file); }
};

TEST(TreeRemoval, RemovesANestedTreeWithFilesAndEmptyFolders) {
    TempDir tmp;
    touch(tmp / "site" / "app" / "wp-content" / "index.php");
    touch(tmp / "site" / "logs" / "php.err");
    fs::create_directories(tmp / "site" / "db" / "empty");
    EXPECT_EQ(remove_tree_nofollow(tmp / "site"), 0);
    EXPECT_FALSE(fs::exists(tmp / "site"));
    EXPECT_TRUE(fs::exists(tmp.path()));
}

TEST(TreeRemoval, LinksInsideTheTreeAreRemovedNeverEntered) {
    TempDir tmp;
    Outside outside;
    touch(tmp / "site" / "file");
    fs::create_directory_symlink(outside.dir / "keep", tmp / "site" / "to-folder");
    fs::create_symlink(outside.file, tmp / "site" / "to-file");
    fs::create_directories(tmp / "site" / "deeper");
    // Placed one level down so the no-follow rule is also tested in the recursion; entering this
    // link would reach keep/precious.txt.
    fs::create_directory_symlink(outside.dir.path(), tmp / "site" / "deeper" / "up");
    EXPECT_EQ(remove_tree_nofollow(tmp / "site"), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "site")));
    EXPECT_TRUE(fs::exists(outside.file));
}

TEST(TreeRemoval, APathThatIsALinkLosesOnlyTheLink) {
    TempDir tmp;
    Outside outside;
    fs::create_directory_symlink(outside.dir / "keep", tmp / "site");
    EXPECT_EQ(remove_tree_nofollow(tmp / "site"), 0);
    // symlink_status looks at the link itself, so a link left behind is noticed even if its target
    // is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "site")));
    EXPECT_TRUE(fs::exists(outside.file));
}

TEST(TreeRemoval, AMissingPathAndAPlainFile) {
    TempDir tmp;
    // ENOENT is tolerated for entries inside a folder, but for the path asked for it comes back to
    // the caller.
    EXPECT_EQ(remove_tree_nofollow(tmp / "absent"), ENOENT);
    touch(tmp / "plain");
    EXPECT_EQ(remove_tree_nofollow(tmp / "plain"), 0);
    EXPECT_FALSE(fs::exists(tmp / "plain"));
}

TEST(TreeRemoval, ManyEntriesInOneFolder) {
    TempDir tmp;
    // A large folder makes entries vanish while its listing is still being read; the removal
    // rescans until a pass removes nothing, or the final rmdir would fail with ENOTEMPTY.
    for (int i = 0; i < 2000; ++i) touch(tmp / "big" / ("f" + std::to_string(i)));
    EXPECT_EQ(remove_tree_nofollow(tmp / "big"), 0);
    EXPECT_FALSE(fs::exists(tmp / "big"));
}

}  // namespace
