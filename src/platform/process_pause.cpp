#include "platform/process_pause.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/fd.hpp"
#include "platform/guard_process.hpp"

namespace fennox::platform {

namespace {

constexpr auto kStopStep = std::chrono::milliseconds(1);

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
    // What the guard acts on is laid out before its fork: it may not allocate afterwards.
    std::vector<int> pidfds;
    std::vector<pid_t> pids;
    for (const auto& process : processes) {
        pidfds.push_back(process.fd());
        pids.push_back(static_cast<pid_t>(process.pid()));
    }
    auto guard = GuardProcess::start(pidfds, [&pidfds, &pids] {
        for (std::size_t i = 0; i < pids.size(); ++i) {
#ifdef SYS_pidfd_send_signal
            if (pidfds[i] >= 0) {
                ::syscall(SYS_pidfd_send_signal, pidfds[i], SIGCONT, nullptr, 0);
                continue;
            }
#endif
            ::kill(pids[i], SIGCONT);
        }
    });
    if (!guard) return std::unexpected(EAGAIN);
    PausedProcesses paused(std::move(processes), std::move(*guard));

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
