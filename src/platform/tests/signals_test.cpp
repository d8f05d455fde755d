// Signals to a process pinned by its pidfd and to the group it leads.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/process.hpp"
#include "platform/signals.hpp"

namespace fennox::platform {
namespace {

// The guard of a group that is to end with us signals it when we end, by which time its leader may
// have ended and been reaped: what it started is reached all the same, and once nothing of the group
// is left, nothing is.
TEST(PinnedProcess, ItsGroupIsReachedAfterItEndedUntilTheGroupIsEmpty) {
    // What the leader leaves behind comes to us, so its last member is collected here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Unset {
        ~Unset() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } unset;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t leader = ::fork();
    ASSERT_GE(leader, 0);
    if (leader == 0) {
        ::setsid();
        const pid_t member = ::fork();
        if (member == 0) {
            for (;;) ::pause();
        }
        (void)!::write(fds[1], &member, sizeof member);
        ::_exit(0);
    }
    ::close(fds[1]);
    auto pinned = PinnedProcess::open(static_cast<std::uint32_t>(leader));
    ASSERT_TRUE(pinned);
    pid_t member = 0;
    ASSERT_EQ(::read(fds[0], &member, sizeof member), static_cast<ssize_t>(sizeof member));
    ::close(fds[0]);
    ASSERT_EQ(::waitpid(leader, nullptr, 0), leader);
    ASSERT_TRUE(process_alive(static_cast<std::uint64_t>(member)));

    EXPECT_EQ(pinned->signal_group(SIGKILL), 0);
    bool ended = false;
    for (int i = 0; i < 250 && !ended; ++i) {
        ended = !process_group_alive(static_cast<std::uint32_t>(leader));
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) ::kill(member, SIGKILL);
    ASSERT_TRUE(ended);
    ASSERT_EQ(::waitpid(member, nullptr, 0), member);
    EXPECT_EQ(pinned->signal_group(0), ESRCH);
}

}  // namespace
}  // namespace fennox::platform
