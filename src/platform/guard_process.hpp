#pragma once
// A small process of ours that does one thing should we end without telling it otherwise, a kill
// included: what we started or stopped must not be left as it is after us.
#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

#include "platform/fd.hpp"

namespace fennox::platform {

class GuardProcess {
public:
    // Forks the guard. It stands in a process group of its own by the time this returns (a Ctrl-C or
    // a kill of our whole group must not end it first), blocks every signal it can, closes every
    // descriptor but its end of a pipe whose only writer is us and `kept`, and waits. Should the
    // pipe end without a word from us (we ended), it runs `act` and ends. `act` runs in the forked
    // copy of this thread: only calls that are safe after fork in a threaded program. The error is
    // an errno value; no guard is left then.
    static std::expected<GuardProcess, int> start(std::vector<int> kept, std::function<void()> act);

    GuardProcess(GuardProcess&& other) noexcept;
    GuardProcess& operator=(GuardProcess&& other) noexcept;
    GuardProcess(const GuardProcess&) = delete;
    GuardProcess& operator=(const GuardProcess&) = delete;
    // Dismisses it.
    ~GuardProcess();

    // Tells the guard that it is not needed any more (it ends without acting) and waits for its end.
    void dismiss();

    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

private:
    GuardProcess(int pid, UniqueFd pipe) : pid_(pid), pipe_(std::move(pipe)) {}
    int pid_ = -1;
    UniqueFd pipe_;
};

}  // namespace fennox::platform
