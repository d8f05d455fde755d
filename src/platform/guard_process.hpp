#pragma once
// A small process of ours that does one thing should we end without telling it otherwise, a kill
// included: what we started or stopped must not be left as it is after us.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/fd.hpp"

namespace fennox::platform {

class GuardProcess {
public:
    // Forks the guard. It leaves our process group (a Ctrl-C or a signal to our group must not end it
    // first), blocks every signal it can, closes every descriptor but its end of a pipe whose only
    // writer is us and `kept`, and waits. Should the pipe end without a word from us (we ended), it
    // runs `act` and ends. `act` runs in the forked copy of this thread: only calls that are safe
    // after fork in a threaded program. None when the guard cannot start.
    static std::optional<GuardProcess> start(std::vector<int> kept, std::function<void()> act);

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
