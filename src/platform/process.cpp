#include "platform/process.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fmt/format.h>
#include <string>
#include <unistd.h>

#include "platform/fd.hpp"
#include "platform/proc_info.hpp"

namespace fennox::platform {

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

bool process_alive(std::uint64_t pid) {
    if (pid < 1 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // A zombie has ended (only its exit status is left for its parent to collect) once none of its
    // threads runs any more.
    if (!process_stat(static_cast<std::uint32_t>(pid))) return true;
    return process_running(static_cast<std::uint32_t>(pid));
}

}  // namespace fennox::platform
