/*
 * The handler stores the signal number in one atomic that caught_interrupt reads; nothing here
 * resets it.
 */
#include "platform/interrupts.hpp"

#include <fmt/format.h>

#include <atomic>
#include <csignal>

namespace fennox::platform {

namespace {

std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only touch a lock-free atomic");

extern "C" void remember_interrupt(int sig) {
    int none = 0;
    // Swaps only while the value is 0: SIGTERM after SIGINT leaves 2.
    caught.compare_exchange_strong(none, sig);
}

}  // namespace

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = remember_interrupt;
    // With an empty mask one signal can interrupt the other's handler; the atomic exchange still
    // lets one win.
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int caught_interrupt() { return caught.load(); }

std::string interrupt_name(int sig) {
    if (sig == SIGINT) return "SIGINT";
    if (sig == SIGTERM) return "SIGTERM";
    return fmt::format("signal {}", sig);
}

int interrupt_exit_status(int sig) { return 128 + sig; }

}  // namespace fennox::platform
