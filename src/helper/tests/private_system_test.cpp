#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "private_system.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

constexpr int unavailable_code = 77;

// In a child: a chroot into a bind mount of the whole tree whose /tmp alone is a fresh tmpfs holding a marker,
// as a CI job that runs in a root file system of its own. Returns the exit code: 0 when the process is still in
// its chroot after a private system came and went, 1 when it landed outside, 2 when the chroot could not be
// made, `unavailable_code` when no private system could be made.
[[noreturn]] void run_in_a_chroot(const fs::path& root) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("/", root.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount("tmpfs", (root / "tmp").c_str(), "tmpfs", 0, "mode=1777") != 0 || ::chroot(root.c_str()) != 0 ||
        ::chdir("/") != 0) {
        ::_exit(2);
    }
    test::write_file("/tmp/inside-the-chroot", "");
    {
        test::PrivateSystem system;
        if (!system.unavailable().empty()) ::_exit(unavailable_code);
    }
    ::_exit(fs::exists("/tmp/inside-the-chroot") ? 0 : 1);
}

// Leaving the private system must not take a process in a chroot out of it: it would go on (and remove its
// temporary folders, and compare the machine's files) in the tree outside.
TEST(PrivateSystem, LeavingKeepsAProcessInItsChroot) {
    if (!test::running_as_root()) GTEST_SKIP() << "a chroot and a private mount namespace need root";
    test::TempDir dir;
    const fs::path root = dir / "root";
    fs::create_directory(root);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_in_a_chroot(root);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == unavailable_code) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_NE(WEXITSTATUS(status), 2) << "the chroot could not be made";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the process left its chroot with the private system";
}

}  // namespace
}  // namespace fennox::helper
