// Ctrl-C during a changing command: remembered, never cutting short a step we wait for.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "platform/interrupts.hpp"
#include "platform/spawn.hpp"

using namespace fennox::platform;
using namespace std::chrono_literals;

namespace {

// Runs in a forked copy of the test (its own process group, so the signals it sends to "its
// terminal's group" reach no one else): a step that takes half a second, a SIGINT to the whole
// group in the middle of it and a SIGTERM after it. Exits 0 when the step ran to its end and the
// first signal is the one remembered.
[[noreturn]] void interrupted_step() {
    ::setpgid(0, 0);
    catch_interrupts();
    std::thread terminal([] {
        std::this_thread::sleep_for(150ms);
        ::kill(0, SIGINT);
    });
    SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "sleep 0.5; echo finished"};
    options.out = Stdio::pipe();
    auto run = run_to_exit(options);
    terminal.join();
    ::kill(0, SIGTERM);
    const bool step_finished = run && run->status.success() && run->out == "finished\n";
    std::_Exit(step_finished && caught_interrupt() == SIGINT ? 0 : 1);
}

}  // namespace

TEST(Interrupts, ASignalIsRememberedAndTheStepWeWaitForRunsToItsEnd) {
    EXPECT_EXIT(interrupted_step(), ::testing::ExitedWithCode(0), "");
}

TEST(Interrupts, NamesAndExitStatuses) {
    EXPECT_EQ(interrupt_name(SIGINT), "SIGINT");
    EXPECT_EQ(interrupt_name(SIGTERM), "SIGTERM");
    EXPECT_EQ(interrupt_exit_status(SIGINT), 130);
    EXPECT_EQ(interrupt_exit_status(SIGTERM), 143);
}
