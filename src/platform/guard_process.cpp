#include "platform/guard_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace fennox::platform {

namespace {

// The guard, right after its fork from us. `kept` is ascending.
[[noreturn]] void guard_after_fork(int read_fd, const std::vector<int>& kept, const std::function<void()>& act) {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    unsigned next = 0;
    for (int fd : kept) {
        const auto at = static_cast<unsigned>(fd);
        if (at > next) ::syscall(SYS_close_range, next, at - 1, 0U);
        next = at + 1;
    }
    ::syscall(SYS_close_range, next, ~0U, 0U);
    char byte = 0;
    ssize_t n;
    do {
        n = ::read(read_fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) act();
    ::_exit(0);
}

void reap(pid_t pid) {
    pid_t r;
    do {
        r = ::waitpid(pid, nullptr, 0);
    } while (r < 0 && errno == EINTR);
}

}  // namespace

std::expected<GuardProcess, int> GuardProcess::start(std::vector<int> kept, std::function<void()> act) {
    int pair[2];
    // A socket pair rather than a pipe: writing to a guard that is gone must not raise SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::unexpected(errno);
    UniqueFd read_end(pair[0]);
    UniqueFd write_end(pair[1]);
    // Laid out before the fork: the guard may not allocate afterwards.
    kept.push_back(read_end.get());
    std::erase_if(kept, [](int fd) { return fd < 0; });
    std::ranges::sort(kept);
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno);
    if (pid == 0) guard_after_fork(read_end.get(), kept, act);
    // Moved out of our process group from here, before anyone relies on it: a kill of our whole
    // group (a terminal's, a supervisor's) must not take the guard along, and the guard, left to
    // itself, may not have run at all by the time we stop or start what it is to put right.
    if (::setpgid(pid, pid) != 0) {
        const int err = errno;
        (void)::kill(pid, SIGKILL);
        reap(pid);
        return std::unexpected(err);
    }
    return GuardProcess(pid, std::move(write_end));
}

GuardProcess::GuardProcess(GuardProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pipe_(std::move(other.pipe_)) {}

GuardProcess& GuardProcess::operator=(GuardProcess&& other) noexcept {
    if (this != &other) {
        dismiss();
        pid_ = std::exchange(other.pid_, -1);
        pipe_ = std::move(other.pipe_);
    }
    return *this;
}

GuardProcess::~GuardProcess() { dismiss(); }

void GuardProcess::dismiss() {
    if (pid_ <= 0) return;
    const char byte = 'x';
    ssize_t n;
    do {
        n = ::send(pipe_.get(), &byte, 1, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    pipe_.reset();
    reap(pid_);
    pid_ = -1;
}

}  // namespace fennox::platform
