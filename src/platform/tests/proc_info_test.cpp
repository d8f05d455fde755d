#include <fmt/format.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/tests/in_child.hpp"
#include "platform/proc_info.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "platform/spawn.hpp"

using namespace fennox::platform;
using fennox::test_support::become_ordinary_user;
namespace fs = std::filesystem;

TEST(ProcInfo, DescribesThisProcess) {
    auto pid = current_pid();
    auto exe = process_exe(pid);
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->path, fs::canonical("/proc/self/exe"));
    EXPECT_FALSE(exe->deleted);
    auto own = own_exe();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->path, exe->path);
    EXPECT_EQ(process_cwd(pid), fs::current_path());
    auto uids = process_uids(pid);
    ASSERT_TRUE(uids);
    EXPECT_EQ(uids->real, current_uid());
    EXPECT_EQ(uids->effective, static_cast<std::uint32_t>(::geteuid()));
    auto stat = process_stat(pid);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->ppid, ::getppid());
    EXPECT_EQ(stat->pgid, ::getpgrp());
    EXPECT_EQ(stat->sid, ::getsid(0));
}

TEST(ProcInfo, AGoneProcessHasNothing) {
    SpawnOptions o;
    o.program = "/bin/true";
    auto child = spawn(o);
    ASSERT_TRUE(child);
    auto pid = child->pid();
    ASSERT_TRUE(child->wait());
    EXPECT_FALSE(process_exe(pid));
    EXPECT_FALSE(process_stat(pid));
    EXPECT_FALSE(PinnedProcess::open(pid));
}

TEST(ProcInfo, GroupMembersSkipZombies) {
    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "sleep 60 & exit 0"};
    o.new_session = true;
    auto child = spawn(o);
    ASSERT_TRUE(child);
    // The shell ends (a zombie until we reap it); its background sleep stays in the group.
    for (int i = 0; i < 500; ++i) {
        auto stat = process_stat(child->pid());
        if (stat && stat->state == 'Z') break;
        usleep(10000);
    }
    auto members = process_group_members(child->pid());
    ASSERT_EQ(members.size(), 1u);
    EXPECT_NE(members[0], child->pid());
    EXPECT_TRUE(process_group_alive(child->pid()));
    EXPECT_EQ(signal_group(child->pid(), SIGKILL), 0);
    for (int i = 0; i < 500 && process_group_alive(child->pid()); ++i) usleep(10000);
    EXPECT_FALSE(process_group_alive(child->pid()));
}

// A process of ours that is not dumpable (as one started from a program file that carries
// capabilities is) keeps its program, working folder and descriptors from us, yet not its ids, its
// parent or its command line. Root may look into every process, so the look is an ordinary user's.
TEST(ProcInfo, AProcessThatIsNotDumpableIsHiddenSaveItsIdsParentAndCommandLine) {
    auto seen = fennox::test_support::text_from_child(become_ordinary_user, []() -> std::string {
        int ready[2];
        if (::pipe(ready) != 0) return "no pipe";
        const pid_t pid = ::fork();
        if (pid < 0) return "no fork";
        if (pid == 0) {
            ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
            (void)::write(ready[1], "x", 1);
            for (;;) ::pause();
        }
        char byte = 0;
        (void)::read(ready[0], &byte, 1);
        const auto hidden = static_cast<std::uint32_t>(pid);
        const auto uids = process_uids(hidden);
        const auto stat = process_stat(hidden);
        const auto line = process_command_line(hidden);
        std::string out = fmt::format(
            "hidden {}, program {}, folder {}, ours {}, parent {}, command line {}, we are hidden {}",
            process_hidden(hidden), process_exe(hidden).has_value(), process_cwd(hidden).has_value(),
            uids && uids->real == current_uid(), stat && stat->ppid == ::getpid(), line && !line->empty(),
            process_hidden(current_pid()));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        out += fmt::format(", once gone hidden {}", process_hidden(hidden));
        return out;
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen,
              "hidden true, program false, folder false, ours true, parent true, command line true, we are hidden "
              "false, once gone hidden false");
}

TEST(ProcInfo, PathInsideComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    for (const Case& c : std::initializer_list<Case>{{"/srv/site", "/srv/site", true},
                                                     {"/srv/site/db", "/srv/site", true},
                                                     {"/srv/site/db", "/srv/site/", true},
                                                     {"/srv/site-2", "/srv/site", false},
                                                     {"/srv", "/srv/site", false},
                                                     {"/srv/site/../other", "/srv/site", false},
                                                     {"/other/srv/site", "/srv/site", false}}) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
        EXPECT_EQ(path_inside(c.path, c.folder), c.inside);
    }
}

TEST(Signals, RefusesIdsThatWouldMeanEveryProcessOrOurGroup) {
    for (std::uint32_t id : {0u, 4294967295u, 2147483648u}) {
        EXPECT_EQ(signal_process(id, 0), EINVAL);
        EXPECT_EQ(signal_group(id, 0), EINVAL);
    }
    EXPECT_EQ(signal_group(1, 0), EINVAL);
    // Our group named by its id: a stale pid file must never end us along with a service.
    EXPECT_EQ(signal_group(static_cast<std::uint32_t>(::getpgrp()), 0), EINVAL);
}

// A server killed with SIGKILL ends thread by thread: its first thread may show as a zombie while
// the others still end, and until the last has, its listening socket stays open. Such a process
// has not ended, for the process checks and the wait for a process group alike.
TEST(ProcInfo, AProcessWhoseFirstThreadEndedRunsWhileAnotherThreadDoes) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setsid();
        std::thread([fd = ready[1]] {
            (void)::write(fd, "x", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            ::_exit(0);
        }).detach();
        // Only this thread ends (no unwinding through the test that forked it).
        ::syscall(SYS_exit, 0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const auto child = static_cast<std::uint32_t>(pid);
    // The first thread ends at once; its state shows it.
    for (int i = 0; i < 100 && process_stat(child)->state != 'Z'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(process_stat(child)->state, 'Z');
    EXPECT_TRUE(process_running(child));
    EXPECT_TRUE(process_alive(child));
    EXPECT_TRUE(process_group_alive(child));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(process_alive(child));
    EXPECT_FALSE(process_group_alive(child));
}
