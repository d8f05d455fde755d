#include "platform/process.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fmt/format.h>
#include <string>
#include <unistd.h>

#include "platform/fd.hpp"

namespace fennox::platform {

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

bool process_alive(std::uint64_t pid) {
    if (pid < 1 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // A zombie has ended; only its exit status is left for its parent to collect.
    auto stat = read_file(fmt::format("/proc/{}/stat", pid));
    if (!stat) return true;
    auto close_paren = stat->rfind(')');
    if (close_paren != std::string::npos && close_paren + 2 < stat->size()) {
        char state = (*stat)[close_paren + 2];
        if (state == 'Z' || state == 'X') return false;
    }
    return true;
}

}  // namespace fennox::platform
