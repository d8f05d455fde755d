#include "platform/process_pause.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/fd.hpp"

namespace fennox::platform {

namespace {

constexpr auto kStopStep = std::chrono::milliseconds(1);

// The guard, right after its fork from us: only calls that are safe after fork in a threaded
// program. It leaves our process group (a Ctrl-C or a signal to our group must not end it first),
// blocks every signal it can, keeps only the descriptors it needs (`kept`, ascending) and waits. A
// byte means we let the processes go ourselves; the end of the pipe, that we ended without.
[[noreturn]] void guard_after_fork(int read_fd, const int* kept, std::size_t kept_count, const int* pidfds,
                                   const pid_t* pids, std::size_t count) {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    (void)::setpgid(0, 0);
    unsigned next = 0;
    for (std::size_t i = 0; i < kept_count; ++i) {
        const auto fd = static_cast<unsigned>(kept[i]);
        if (fd > next) ::syscall(SYS_close_range, next, fd - 1, 0U);
        next = fd + 1;
    }
    ::syscall(SYS_close_range, next, ~0U, 0U);
    char byte = 0;
    ssize_t n;
    do {
        n = ::read(read_fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) {
        for (std::size_t i = 0; i < count; ++i) {
#ifdef SYS_pidfd_send_signal
            if (pidfds[i] >= 0) {
                ::syscall(SYS_pidfd_send_signal, pidfds[i], SIGCONT, nullptr, 0);
                continue;
            }
#endif
            ::kill(pids[i], SIGCONT);
        }
    }
    ::_exit(0);
}

bool stopped_state(char state) { return state == 'T' || state == 't' || state == 'Z' || state == 'X'; }

}  // namespace

bool process_stopped(std::uint32_t pid) {
    const std::string tasks = fmt::format("/proc/{}/task", pid);
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return true;  // gone
    bool stopped = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        auto stat = read_file(tasks + "/" + entry->d_name + "/stat");
        if (!stat) continue;  // that thread has ended
        const auto close_paren = stat->rfind(')');
        if (close_paren == std::string::npos || close_paren + 2 >= stat->size() ||
            !stopped_state((*stat)[close_paren + 2])) {
            stopped = false;
            break;
        }
    }
    ::closedir(dir);
    return stopped;
}

std::expected<PausedProcesses, int> PausedProcesses::pause(std::vector<PinnedProcess> processes,
                                                           std::chrono::milliseconds limit) {
    // Everything the guard needs is laid out before the fork: it may not allocate afterwards.
    std::vector<int> pidfds;
    std::vector<pid_t> pids;
    for (const auto& process : processes) {
        pidfds.push_back(process.fd());
        pids.push_back(static_cast<pid_t>(process.pid()));
    }
    int pair[2];
    // A socket pair rather than a pipe: writing to a guard that is gone must not raise SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::unexpected(errno);
    UniqueFd read_end(pair[0]);
    UniqueFd write_end(pair[1]);
    std::vector<int> kept = {read_end.get()};
    for (int fd : pidfds) {
        if (fd >= 0) kept.push_back(fd);
    }
    std::ranges::sort(kept);
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    const pid_t guard = ::fork();
    if (guard < 0) return std::unexpected(errno);
    if (guard == 0) {
        guard_after_fork(read_end.get(), kept.data(), kept.size(), pidfds.data(), pids.data(), pids.size());
    }
    read_end.reset();
    PausedProcesses paused(std::move(processes), guard, std::move(write_end));

    for (const auto& process : paused.processes_) (void)process.signal(SIGSTOP);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto all_stopped = [&] {
        return std::ranges::all_of(paused.processes_, [](const PinnedProcess& p) {
            return !p.alive() || process_stopped(p.pid());
        });
    };
    while (!all_stopped()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(ETIMEDOUT);  // resumed
        std::this_thread::sleep_for(kStopStep);
    }
    return paused;
}

PausedProcesses::PausedProcesses(PausedProcesses&& other) noexcept
    : processes_(std::move(other.processes_)),
      guard_pid_(std::exchange(other.guard_pid_, -1)),
      guard_pipe_(std::move(other.guard_pipe_)) {}

PausedProcesses& PausedProcesses::operator=(PausedProcesses&& other) noexcept {
    if (this != &other) {
        resume();
        processes_ = std::move(other.processes_);
        guard_pid_ = std::exchange(other.guard_pid_, -1);
        guard_pipe_ = std::move(other.guard_pipe_);
    }
    return *this;
}

PausedProcesses::~PausedProcesses() { resume(); }

void PausedProcesses::resume() {
    if (guard_pid_ <= 0) return;
    for (const auto& process : processes_) (void)process.signal(SIGCONT);
    // Done with them ourselves: the guard ends without a signal.
    const char byte = 'x';
    ssize_t n;
    do {
        n = ::send(guard_pipe_.get(), &byte, 1, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    guard_pipe_.reset();
    pid_t r;
    do {
        r = ::waitpid(guard_pid_, nullptr, 0);
    } while (r < 0 && errno == EINTR);
    guard_pid_ = -1;
}

bool PausedProcesses::holds(std::uint32_t pid) const {
    if (guard_pid_ > 0 && pid == static_cast<std::uint32_t>(guard_pid_)) return true;
    return std::ranges::any_of(processes_, [pid](const PinnedProcess& p) { return p.pid() == pid; });
}

}  // namespace fennox::platform
