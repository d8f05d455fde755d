// The guard that puts right what we started or stopped should we be killed.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/guard_process.hpp"

namespace fennox::platform {
namespace {

// Whoever kills our whole process group must not take the guard along, from the moment it exists
// for the caller: the guard, left to leave the group itself, may not have run at all by then.
TEST(GuardProcess, StandsInAProcessGroupOfItsOwnAsSoonAsItStarts) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto guard = GuardProcess::start({}, [] {});
        ASSERT_TRUE(guard) << guard.error();
        const auto pid = static_cast<pid_t>(guard->pid());
        EXPECT_EQ(::getpgid(pid), pid);
        EXPECT_NE(::getpgid(pid), ::getpgrp());
    }
}

}  // namespace
}  // namespace fennox::platform
