/*
 * Checks that process_alive says yes for the running test itself, and no for ids outside the pid
 * range, for a zombie and for a reaped child.
 */
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.hpp"

using namespace fennox::platform;

TEST(ProcessAlive, ThisProcessIsAlive) { EXPECT_TRUE(process_alive(current_pid())); }

TEST(ProcessAlive, IdsOutsideTheValidRangeAreNeverAlive) {
    // In a signed 32-bit pid_t the three large ids turn negative, two of them into -1; kill()
    // takes such values, and 0, for groups of processes.
    for (std::uint64_t pid : {0ULL, 4294967295ULL, 2147483648ULL, 18446744073709551615ULL}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(process_alive(pid));
    }
}

TEST(ProcessAlive, ZombieAndReapedChildAreNotAlive) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    // Until it is reaped the child is a zombie: ended, though its id still exists.
    for (int i = 0; i < 200 && process_alive(static_cast<std::uint64_t>(child)); ++i) usleep(10000);
    // Checked before waitpid, so the child still holds its id here.
    EXPECT_FALSE(process_alive(static_cast<std::uint64_t>(child)));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(process_alive(static_cast<std::uint64_t>(child)));
}
