#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/tests/temp_dir.hpp"
#include "platform/root_only_path.hpp"

namespace fs = std::filesystem;
using fennox::platform::only_root_can_change;
using fennox::test_support::TempDir;

namespace {

constexpr uid_t nobody = 65534;

void make_program(const fs::path& path, fs::perms mode = static_cast<fs::perms>(0755)) {
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, mode);
}

// A program in a folder of the test's own (its way from / is root's, the temporary folder sticky) is root's alone
// until any step of the way to it is another account's, or open to writes by others: a folder, a link, the file.
TEST(OnlyRootCanChange, EveryStepOfTheWayIsRootsAndClosedToOthers) {
    TempDir dir;
    if (::geteuid() != 0) {
        make_program(dir / "fennox-helper");
        EXPECT_FALSE(only_root_can_change(dir / "fennox-helper"));
        GTEST_SKIP() << "handing files to another account needs root";
    }
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    const fs::path root_dir = dir / "root";
    const fs::path user_dir = dir / "user";
    const fs::path open_dir = dir / "open";
    const fs::path sticky_dir = dir / "sticky";
    for (const fs::path& d : {root_dir, user_dir, open_dir, sticky_dir, sticky_dir / "user"}) fs::create_directory(d);
    ASSERT_EQ(::chown(user_dir.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown((sticky_dir / "user").c_str(), nobody, nobody), 0);
    fs::permissions(open_dir, static_cast<fs::perms>(0775));
    fs::permissions(sticky_dir, static_cast<fs::perms>(01777));

    make_program(root_dir / "fennox-helper");
    make_program(user_dir / "fennox-helper");
    make_program(open_dir / "fennox-helper");
    make_program(sticky_dir / "fennox-helper");
    make_program(sticky_dir / "user" / "fennox-helper");
    make_program(root_dir / "group-writable", static_cast<fs::perms>(0775));
    make_program(root_dir / "sticky-but-writable", static_cast<fs::perms>(01777));
    make_program(root_dir / "users");
    ASSERT_EQ(::chown((root_dir / "users").c_str(), nobody, nobody), 0);
    fs::create_symlink(root_dir / "fennox-helper", root_dir / "link");
    fs::create_symlink("./root/../root/fennox-helper", dir / "relative");
    fs::create_symlink(user_dir / "fennox-helper", root_dir / "to-user");
    fs::create_symlink(root_dir, user_dir / "back");
    fs::create_symlink(user_dir / "back" / "fennox-helper", root_dir / "via-user-link");
    fs::create_symlink(root_dir / "fennox-helper", root_dir / "users-link");
    ASSERT_EQ(::lchown((root_dir / "users-link").c_str(), nobody, nobody), 0);
    fs::create_symlink("loop", root_dir / "loop");

    const std::vector<std::pair<fs::path, bool>> cases{
        {root_dir / "fennox-helper", true},
        {root_dir / "." / "fennox-helper", true},
        {dir / "relative", true},
        {root_dir / "link", true},
        // Below the sticky folder /tmp, and a sticky folder of its own: others may add entries, not touch root's.
        {sticky_dir / "fennox-helper", true},
        {"/bin/sh", true},
        // A folder the user owns, as ~/.local/libexec is.
        {user_dir / "fennox-helper", false},
        {root_dir / "to-user", false},
        {sticky_dir / "user" / "fennox-helper", false},
        // The user could turn the folder passed into a link to elsewhere, and with it what ".." leads to.
        {user_dir / ".." / "root" / "fennox-helper", false},
        {root_dir / "via-user-link", false},
        {root_dir / "users-link", false},
        {root_dir / "users", false},
        {open_dir / "fennox-helper", false},
        {root_dir / "group-writable", false},
        {root_dir / "sticky-but-writable", false},
        {root_dir / "missing", false},
        {root_dir / "loop", false},
        {"", false},
    };
    for (const auto& [path, root_only] : cases) EXPECT_EQ(only_root_can_change(path), root_only) << path;
}

}  // namespace
