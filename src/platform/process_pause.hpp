#pragma once
// Processes held still for a moment (SIGSTOP, then SIGCONT), for a step that must not race their
// writes. Should we end while they are held, a kill included (of us alone or of our whole process
// group), a small guard process of ours lets them go on: nothing we hold stays stopped after us.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "platform/guard_process.hpp"
#include "platform/signals.hpp"

namespace fennox::platform {

class PausedProcesses {
public:
    // Stops each process and waits up to `limit` until every thread of each has stopped (a thread
    // busy in a system call, a write among them, finishes it first) or the process has ended. The
    // error is an errno value: ETIMEDOUT when one did not stop in time; nothing is held then.
    static std::expected<PausedProcesses, int> pause(std::vector<PinnedProcess> processes,
                                                     std::chrono::milliseconds limit);

    PausedProcesses(PausedProcesses&& other) noexcept
        : processes_(std::move(other.processes_)), guard_(std::exchange(other.guard_, std::nullopt)) {}
    PausedProcesses& operator=(PausedProcesses&&) = delete;
    PausedProcesses(const PausedProcesses&) = delete;
    PausedProcesses& operator=(const PausedProcesses&) = delete;
    // Lets them go on (resume).
    ~PausedProcesses();

    // SIGCONT to each, then the guard ends. Once only; later calls do nothing.
    void resume();

    // Whether `pid` is one of the processes held, or their guard (a copy of ours that holds, for the
    // instant before it closes them, whatever files we had open).
    bool holds(std::uint32_t pid) const;

private:
    PausedProcesses(std::vector<PinnedProcess> processes, GuardProcess guard)
        : processes_(std::move(processes)), guard_(std::move(guard)) {}
    std::vector<PinnedProcess> processes_;
    std::optional<GuardProcess> guard_;
};

}  // namespace fennox::platform
