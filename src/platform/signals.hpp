#pragma once
// Signals to processes and process groups, and a handle that pins one process so a signal cannot
// reach another process that later got the same id.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fd.hpp"

namespace fennox::platform {

// kill(2) on one process; ids outside 1..INT_MAX are refused (EINVAL). Returns 0 or an errno value.
int signal_process(std::uint32_t pid, int sig);
// killpg(2); ids outside 2..INT_MAX and our own group are refused (EINVAL). Returns 0 or an errno
// value.
int signal_group(std::uint32_t pgid, int sig);
// Whether any live (not zombie) process is in the group.
bool process_group_alive(std::uint32_t pgid);

// A pidfd of one process (Linux 5.3 and later); where the kernel has none it falls back to the
// plain id.
class PinnedProcess {
public:
    // None when no process has that id.
    static std::optional<PinnedProcess> open(std::uint32_t pid);

    std::uint32_t pid() const { return pid_; }
    // Sends `sig` to exactly this process. Returns 0 or an errno value (ESRCH once it has ended).
    int signal(int sig) const;
    // Sends `sig` to the process group this process leads (its id is the group's), which lives on
    // while any member does: where the kernel can (pidfd, Linux 6.9 and later), to exactly that
    // group, never to one that took the number once its last member ended. Returns 0 or an errno
    // value (ESRCH once the group has no member left).
    int signal_group(int sig) const;
    // Whether this process still exists and is not a zombie.
    bool alive() const;
    // The pidfd; -1 where the kernel has none.
    int fd() const { return fd_.get(); }

private:
    PinnedProcess(std::uint32_t pid, UniqueFd fd) : pid_(pid), fd_(std::move(fd)) {}
    std::uint32_t pid_;
    UniqueFd fd_;
};

enum class GroupEnd {
    Terminated,  // everything was gone within the grace after SIGTERM
    Killed,      // it took SIGKILL
    Survived,    // something was still alive after SIGKILL and the kill wait
};

// How often a wait for processes to end looks again. Whoever stops a site waits for each of its
// services in turn, so every stop pays up to one step on top of the time the process takes.
inline constexpr auto kGoneStep = std::chrono::milliseconds(5);

// Asks `gone` every `step` until it says true or `limit` has passed; returns its last answer.
template <typename Gone>
bool wait_until_gone(Gone gone, std::chrono::milliseconds limit, std::chrono::milliseconds step = kGoneStep) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (gone()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}


// Whether a process is the service being ended: it passed the checks of who the service is.
using ServiceTest = std::function<bool(std::uint32_t pid)>;

// The live members of process group `pgid` that pass `is_service`, each pinned before it is judged.
// The id of a process group is not handed to a new process while the group has members, so these
// are what the service started; members that are not the service are left out.
std::vector<PinnedProcess> service_members_of_group(std::uint32_t pgid, const ServiceTest& is_service);

// Whether every live member of process group `pgid` passes `is_service`.
bool whole_group_is_service(std::uint32_t pgid, const ServiceTest& is_service);

// SIGTERM to each process, up to `grace` for them to go, then SIGKILL and up to `kill_wait`.
GroupEnd end_processes(const std::vector<PinnedProcess>& processes, std::chrono::milliseconds grace,
                       std::chrono::milliseconds kill_wait);

// Ends a service: the pinned process and, when it leads its own process group, what it started
// there (an nginx's workers hold its listening sockets; ending the leader alone would leave them
// serving). The rule for every signal to a group that is not a child of ours: the group is
// signalled as a whole only when every live member of it passes `is_service`. A process that merely
// shares the group (a program started from a shell whose group the service joined) never gets the
// group's signals; the process and the members that pass are then signalled each by itself. SIGTERM,
// up to `grace`, then SIGKILL and up to `kill_wait`.
struct ServiceEnd {
    GroupEnd end = GroupEnd::Terminated;
    // The process led a group that held others too: only the service's own were signalled.
    bool group_shared = false;
};
ServiceEnd end_service(const PinnedProcess& process, const ServiceTest& is_service, std::chrono::milliseconds grace,
                     std::chrono::milliseconds kill_wait);

}  // namespace fennox::platform
