/*
 * Signals processes and groups, tells whether they still run, and ends them with SIGTERM followed
 * by SIGKILL. A PinnedProcess holds a pidfd where the kernel offers one, so a signal cannot reach
 * a later process that was given the same id; without one, everything falls back to the number.
 * end_service builds on this: it signals the whole group when each member passes the service test,
 * and otherwise only the pinned members that pass.
 */
#include "platform/signals.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/proc_info.hpp"
#include "platform/process.hpp"

namespace fennox::platform {

int signal_process(std::uint32_t pid, int sig) {
    if (pid < 1 || pid > static_cast<std::uint32_t>(INT_MAX)) return EINVAL;
    return ::kill(static_cast<pid_t>(pid), sig) == 0 ? 0 : errno;
}

int signal_group(std::uint32_t pgid, int sig) {
    // Group 1 would be init's; 0, like our group's own id, would be our own group.
    if (pgid < 2 || pgid > static_cast<std::uint32_t>(INT_MAX)) return EINVAL;
    if (static_cast<pid_t>(pgid) == ::getpgrp()) return EINVAL;
    return ::killpg(static_cast<pid_t>(pgid), sig) == 0 ? 0 : errno;
}

bool process_group_alive(std::uint32_t pgid) {
    if (pgid < 2 || pgid > static_cast<std::uint32_t>(INT_MAX)) return false;
    // Only ESRCH proves that the group is empty; EPERM means that members exist which we may not
    // signal.
    if (::killpg(static_cast<pid_t>(pgid), 0) != 0 && errno == ESRCH) return false;
    // Signals still reach zombies, which have ended and only wait for a parent to collect them.
    return !process_group_members(pgid).empty();
}

std::optional<PinnedProcess> PinnedProcess::open(std::uint32_t pid) {
    if (pid < 1 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (fd >= 0) {
        // pidfd_open gives a close-on-exec descriptor already.
        return PinnedProcess(pid, UniqueFd(static_cast<int>(fd)));
    }
    // Only a kernel without the call leads to the fallback by number. Other errors, such as ESRCH
    // for an ended process, mean there is nothing to pin.
    if (errno != ENOSYS) return std::nullopt;
#endif
    if (!process_alive(pid)) return std::nullopt;
    return PinnedProcess(pid, UniqueFd());
}

int PinnedProcess::signal(int sig) const {
#ifdef SYS_pidfd_send_signal
    if (fd_.valid()) {
        return ::syscall(SYS_pidfd_send_signal, fd_.get(), sig, nullptr, 0) == 0 ? 0 : errno;
    }
#endif
    return signal_process(pid_, sig);
}

int PinnedProcess::signal_group(int sig) const {
#ifdef SYS_pidfd_send_signal
    if (fd_.valid()) {
        // PIDFD_SIGNAL_PROCESS_GROUP (Linux 6.9 and later), which older kernel headers lack.
        constexpr unsigned kWholeGroup = 1U << 2;
        if (::syscall(SYS_pidfd_send_signal, fd_.get(), sig, nullptr, kWholeGroup) == 0) return 0;
        // An older kernel knows no such flag: by the number then.
        if (errno != EINVAL) return errno;
    }
#endif
    // The qualifier is needed: the member function of the same name hides the free one.
    return platform::signal_group(pid_, sig);
}

bool PinnedProcess::alive() const {
    if (fd_.valid()) {
        // A pidfd turns readable once its process has ended (zombie or gone).
        pollfd pfd{fd_.get(), POLLIN, 0};
        // A zero timeout makes this a check without waiting. A failed poll (below 0) falls through
        // to the check by number.
        int n = ::poll(&pfd, 1, 0);
        if (n > 0) return false;
        if (n == 0) return true;
    }
    return process_alive(pid_);
}

std::vector<PinnedProcess> service_members_of_group(std::uint32_t pgid, const ServiceTest& is_service) {
    std::vector<PinnedProcess> members;
    for (std::uint32_t member : process_group_members(pgid)) {
        auto pinned = PinnedProcess::open(member);
        // The order matters: the test looks the process up by number, so being alive afterwards
        // shows that the number still meant the pinned process while it was tested.
        if (pinned && is_service(member) && pinned->alive()) members.push_back(std::move(*pinned));
    }
    return members;
}

bool whole_group_is_service(std::uint32_t pgid, const ServiceTest& is_service) {
    const auto members = process_group_members(pgid);
    // An empty group gives true, as no member fails the test.
    return std::all_of(members.begin(), members.end(), [&](std::uint32_t member) { return is_service(member); });
}

namespace {

// SIGTERM through `send`, up to `grace` until `alive` says no, then SIGKILL and up to `kill_wait`.
template <typename Alive, typename Send>
GroupEnd end_with(Alive alive, Send send, std::chrono::milliseconds grace, std::chrono::milliseconds kill_wait) {
    // The condition is polled afresh in both waits, so a process that ends during the grace period
    // is never sent SIGKILL.
    auto gone = [&] { return !alive(); };
    send(SIGTERM);
    if (wait_until_gone(gone, grace)) return GroupEnd::Terminated;
    send(SIGKILL);
    return wait_until_gone(gone, kill_wait) ? GroupEnd::Killed : GroupEnd::Survived;
}

bool any_alive(const std::vector<PinnedProcess>& processes) {
    return std::any_of(processes.begin(), processes.end(), [](const PinnedProcess& p) { return p.alive(); });
}

}  // namespace

GroupEnd end_processes(const std::vector<PinnedProcess>& processes, std::chrono::milliseconds grace,
                       std::chrono::milliseconds kill_wait) {
    return end_with([&] { return any_alive(processes); },
                    [&](int sig) {
                        // Results are ignored: a process that has already ended merely reports an
                        // error, and the wait decides the outcome.
                        for (const auto& process : processes) process.signal(sig);
                    },
                    grace, kill_wait);
}

ServiceEnd end_service(const PinnedProcess& process, const ServiceTest& is_service, std::chrono::milliseconds grace,
                     std::chrono::milliseconds kill_wait) {
    const std::uint32_t pid = process.pid();
    // Read before any signal goes out, since the answer picks both the targets and the condition
    // waited for.
    const bool leads_group = leads_own_process_group(pid);
    if (leads_group && !whole_group_is_service(pid, is_service)) {
        // The service's own processes, each by itself; the rest of the group is left alone.
        auto members = service_members_of_group(pid, is_service);
        // The leader is signalled through the caller's own pin; left in the list, it would get
        // each signal twice.
        std::erase_if(members, [pid](const PinnedProcess& m) { return m.pid() == pid; });
        const GroupEnd end = end_with([&] { return process.alive() || any_alive(members); },
                        [&](int sig) {
                            process.signal(sig);
                            for (const auto& member : members) member.signal(sig);
                        },
                        grace, kill_wait);
        return {end, true};
    }
    // For a group leader the wait lasts until no member is left, so workers that outlive their
    // leader still receive SIGKILL after the grace period.
    return {end_with([&] { return leads_group ? process_group_alive(pid) : process.alive(); },
                    [&](int sig) {
                        process.signal(sig);
                        if (leads_group) signal_group(pid, sig);
                    },
                    grace, kill_wait),
            false};
}

}  // namespace fennox::platform
