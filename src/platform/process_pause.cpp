#include "platform/process_pause.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "platform/guard_process.hpp"
#include "platform/proc_info.hpp"
#include "platform/signals.hpp"

namespace fennox::platform {

namespace {

constexpr auto kStopStep = std::chrono::milliseconds(1);

}  // namespace

std::expected<PausedProcesses, int> PausedProcesses::pause(std::vector<PinnedProcess> processes,
                                                           std::chrono::milliseconds limit) {
    // The guard keeps the pinned processes' descriptors open and acts on its own copy of them,
    // taken at its fork (signalling one allocates nothing).
    std::vector<int> pidfds;
    for (const auto& process : processes) pidfds.push_back(process.fd());
    auto guard = GuardProcess::start(pidfds, [&processes] {
        for (const auto& process : processes) (void)process.signal(SIGCONT);
    });
    if (!guard) return std::unexpected(guard.error());
    PausedProcesses paused(std::move(processes), std::move(*guard));

    for (const auto& process : paused.processes_) (void)process.signal(SIGSTOP);
    auto all_stopped = [&] {
        return std::ranges::all_of(paused.processes_, [](const PinnedProcess& p) {
            return !p.alive() || process_stopped(p.pid());
        });
    };
    if (!wait_until_gone(all_stopped, limit, kStopStep)) return std::unexpected(ETIMEDOUT);  // resumed
    return paused;
}

PausedProcesses::~PausedProcesses() { resume(); }

void PausedProcesses::resume() {
    if (!guard_) return;
    for (const auto& process : processes_) (void)process.signal(SIGCONT);
    // Done with them ourselves: the guard ends without a signal.
    guard_->dismiss();
    guard_.reset();
}

bool PausedProcesses::holds(std::uint32_t pid) const {
    if (guard_ && pid == guard_->pid()) return true;
    return std::ranges::any_of(processes_, [pid](const PinnedProcess& p) { return p.pid() == pid; });
}

}  // namespace fennox::platform
