#include "platform/signals.hpp"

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

bool PinnedProcess::alive() const {
    if (fd_.valid()) {
        // A pidfd turns readable once its process has ended (zombie or gone).
        pollfd pfd{fd_.get(), POLLIN, 0};
        int n = ::poll(&pfd, 1, 0);
        if (n > 0) return false;
        if (n == 0) return true;
    }
    return process_alive(pid_);
}

GroupEnd end_process_group(const PinnedProcess& process, std::chrono::milliseconds grace,
                           std::chrono::milliseconds kill_wait) {
    const std::uint32_t pid = process.pid();
    // Children such as nginx workers hold the parent's listening sockets: ending the leader alone
    // would leave them serving.
    const bool leads_group = leads_own_process_group(pid);
    auto gone = [&] { return leads_group ? !process_group_alive(pid) : !process.alive(); };
    auto send = [&](int sig) {
        process.signal(sig);
        if (leads_group) signal_group(pid, sig);
    };
    send(SIGTERM);
    if (wait_until_gone(gone, grace)) return GroupEnd::Terminated;
    send(SIGKILL);
    return wait_until_gone(gone, kill_wait) ? GroupEnd::Killed : GroupEnd::Survived;
}

}  // namespace fennox::platform
