#include "helper/inherited_state.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "helper/os_error.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

struct LimitFloor {
    int resource;
    rlim_t at_least;  // RLIM_INFINITY: no limit at all, when the rights allow it
};

constexpr std::array<LimitFloor, 7> limit_floors{{
    {RLIMIT_FSIZE, RLIM_INFINITY},
    {RLIMIT_CPU, RLIM_INFINITY},
    {RLIMIT_AS, RLIM_INFINITY},
    {RLIMIT_DATA, RLIM_INFINITY},
    {RLIMIT_NPROC, RLIM_INFINITY},
    // More open files or stack than this only changes how tools behave (select(), memory layout), not whether
    // they finish.
    {RLIMIT_NOFILE, 1024},
    {RLIMIT_STACK, rlim_t{8} << 20},
}};

bool below(rlim_t value, rlim_t floor) {
    if (value == RLIM_INFINITY) return false;
    return floor == RLIM_INFINITY || value < floor;
}

// Lifts the soft limit to the floor, raising the hard limit too when the rights allow; else to the hard limit.
void raise_limit(const LimitFloor& floor) {
    rlimit current{};
    if (::getrlimit(floor.resource, &current) != 0 || !below(current.rlim_cur, floor.at_least)) return;
    const rlim_t hard = below(current.rlim_max, floor.at_least) ? floor.at_least : current.rlim_max;
    const rlimit wanted{floor.at_least, hard};
    if (::setrlimit(floor.resource, &wanted) == 0) return;
    const rlimit up_to_hard{current.rlim_max, current.rlim_max};
    (void)::setrlimit(floor.resource, &up_to_hard);
}

void default_signals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        (void)::sigaction(sig, &dfl, nullptr);  // the C library's reserved signals refuse; they stay as they are
    }
    sigset_t none;
    ::sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

WorkingFolder reset_inherited_state() {
    for (const auto& floor : limit_floors) raise_limit(floor);
    default_signals();
    ::umask(022);

    WorkingFolder folder;
    std::error_code ec;
    folder.caller = fs::current_path(ec);
    if (ec) {
        folder.caller.clear();
        folder.error = ec.value();
    }
    folder.left = ::chdir("/") == 0;
    return folder;
}

std::expected<fs::path, std::string> resolve_path_argument(const WorkingFolder& folder, const fs::path& path,
                                                           std::string_view label) {
    if (!folder.left || path.empty() || path.is_absolute()) return path;
    if (folder.caller.empty()) return std::unexpected(std::string(label) + ": " + os_error_text(folder.error));
    return folder.caller / path;
}

}  // namespace fennox::helper
