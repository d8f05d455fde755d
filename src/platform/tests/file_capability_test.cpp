#include <gtest/gtest.h>
#include <sched.h>
#include <sys/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/temp_dir.hpp"
#include "platform/file_capability.hpp"

namespace fs = std::filesystem;
using fennox::test_support::TempDir;

namespace {

// A file carrying the capabilities of the text (cap_from_text's form); none for a file without any.
bool make_program(const fs::path& path, const std::optional<std::string>& caps) {
    std::ofstream(path) << "#!/bin/sh\n";
    if (!caps) return true;
    cap_t set = cap_from_text(caps->c_str());
    const bool done = set != nullptr && cap_set_file(path.c_str(), set) == 0;
    cap_free(set);
    return done;
}

// Only a grant the kernel hands to whoever runs the file counts: the capability permitted and effective.
TEST(BindsPrivilegedPorts, OnlyAPermittedAndEffectiveGrantOfTheCapabilityCounts) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting file capabilities needs root";
    TempDir dir;
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false},
        {"cap_net_bind_service=ep", true},
        {"cap_net_bind_service,cap_chown=ep", true},
        {"cap_net_bind_service=p", false},
        {"cap_net_bind_service=i", false},
        {"cap_chown=ep", false},
    };
    int n = 0;
    for (const auto& [caps, binds] : cases) {
        const fs::path program = dir / ("nginx" + std::to_string(n++));
        ASSERT_TRUE(make_program(program, caps)) << caps.value_or("none");
        EXPECT_EQ(fennox::platform::binds_privileged_ports(program), binds) << caps.value_or("none");
    }
    // A link leads to the file that runs; a file that is not there grants nothing.
    fs::create_symlink(dir / "nginx1", dir / "link");
    EXPECT_TRUE(fennox::platform::binds_privileged_ports(dir / "link"));
    EXPECT_FALSE(fennox::platform::binds_privileged_ports(dir / "missing"));
}

// What binds_privileged_ports answers in a child process that first runs `prepare` (which says whether it could):
// 1 or 0 for its answer, 2 when the preparation failed.
int answer_in_child(const std::function<bool()>& prepare, const fs::path& program) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!prepare()) ::_exit(2);
        ::_exit(fennox::platform::binds_privileged_ports(program) ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A tmpfs of the child's own mount namespace at `folder`, holding a granted program, mounted with `flags`.
bool private_tmpfs_with_program(const fs::path& folder, unsigned long flags) {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("fennox-test", folder.c_str(), "tmpfs", flags, "mode=0755") == 0 &&
           make_program(folder / "nginx", "cap_net_bind_service=ep");
}

// The grant counts only where the kernel honours it when this process starts the program: not for a program on a
// nosuid mount, not once this process may gain no privileges (children inherit no_new_privs), not without the
// capability in the bounding set (children inherit that too). Each case runs in a child, which leaves this
// process and the machine as they were.
TEST(BindsPrivilegedPorts, OnlyAGrantTheKernelHonoursCounts) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting file capabilities needs root";
    TempDir dir;
    const fs::path program = dir / "nginx";
    ASSERT_TRUE(make_program(program, "cap_net_bind_service=ep"));
    const fs::path mounted = dir / "mnt";
    fs::create_directory(mounted);

    struct Case {
        std::string name;
        std::function<bool()> prepare;
        fs::path program;
        int answer;
    };
    const std::vector<Case> cases{
        {"as it is", [] { return true; }, program, 1},
        {"no_new_privs", [] { return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0; }, program, 0},
        {"outside the bounding set", [] { return ::prctl(PR_CAPBSET_DROP, CAP_NET_BIND_SERVICE, 0, 0, 0) == 0; },
         program, 0},
        {"another capability outside the bounding set", [] { return ::prctl(PR_CAPBSET_DROP, CAP_CHOWN, 0, 0, 0) == 0; },
         program, 1},
        {"on a mount that honours set-id programs", [&] { return private_tmpfs_with_program(mounted, 0); },
         mounted / "nginx", 1},
        {"on a nosuid mount", [&] { return private_tmpfs_with_program(mounted, MS_NOSUID); }, mounted / "nginx", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int answer = answer_in_child(c.prepare, c.program);
        if (answer == 2 && c.name.find("mount") != std::string::npos) {
            GTEST_SKIP() << "this machine allows no private mount namespace";
        }
        EXPECT_EQ(answer, c.answer);
    }
}

}  // namespace
