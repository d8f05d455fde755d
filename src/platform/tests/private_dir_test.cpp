/*
 * Runs ensure_private_dir on real folders in a temporary directory and checks both the result it
 * reports and the mode left on disk. One test covers paths it makes or narrows to 0700, the other
 * covers entries it must refuse without changing them. mode_of reads the disk for both.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/tests/temp_dir.hpp"
#include "platform/private_dir.hpp"

using namespace fennox::platform;
namespace fs = std::filesystem;

namespace {

// lstat reads the entry itself, so a link would not pass for its target. The mask keeps the
// setuid, setgid and sticky bits, so a stray one fails the comparison with 0700.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

}  // namespace

TEST(PrivateDir, MadeOrNarrowedToItsOwnerOnly) {
    fennox::test_support::TempDir tmp;
    auto fresh = tmp.path() / "fresh";
    EXPECT_EQ(ensure_private_dir(fresh).result, PrivateDirResult::Ready);
    EXPECT_EQ(mode_of(fresh), 0700u);
    // An earlier folder of ours that others could enter.
    auto open_one = tmp.path() / "open";
    // The umask limits the mode given here; the chmod after it sets exactly 0777.
    fs::create_directory(open_one);
    ::chmod(open_one.c_str(), 0777);
    EXPECT_EQ(ensure_private_dir(open_one).result, PrivateDirResult::Ready);
    EXPECT_EQ(mode_of(open_one), 0700u);
    // A missing parent is an error of its own.
    auto status = ensure_private_dir(tmp.path() / "no" / "parent");
    EXPECT_EQ(status.result, PrivateDirResult::Failed);
    EXPECT_EQ(status.errnum, ENOENT);
}

// What another user may have put under the name first is refused and left as it is.
TEST(PrivateDir, ForeignEntriesAreRefusedAndLeftAlone) {
    fennox::test_support::TempDir tmp;
    auto target = tmp.path() / "target";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0755);
    auto link = tmp.path() / "link";
    fs::create_directory_symlink(target, link);
    EXPECT_EQ(ensure_private_dir(link).result, PrivateDirResult::NotAFolder);
    // Had the link been followed, the target would now be 0700.
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_TRUE(fs::is_symlink(link));

    auto file = tmp.path() / "file";
    std::ofstream(file) << "x";
    EXPECT_EQ(ensure_private_dir(file).result, PrivateDirResult::NotAFolder);

    // The skip leaves the test at once, so checks that need no root belong above it.
    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
    auto foreign = tmp.path() / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0777);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ensure_private_dir(foreign).result, PrivateDirResult::ForeignOwner);
    EXPECT_EQ(mode_of(foreign), 0777u);
}
