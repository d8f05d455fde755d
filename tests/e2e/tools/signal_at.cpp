// e2e_signal_at: sends a signal to a process group the moment a file appears (and holds a text), or
// goes, as inotify reports it: the crash scenario's way to end a command right after one of its
// journal writes, which a polling shell loop would often miss.
//
//   e2e_signal_at KILL|INT|TERM PGID FILE [TEXT | --gone]
//
// Exits 0 once the signal was sent (INT twice, 50 ms apart, as an impatient user presses Ctrl-C),
// 1 when the group ended first, 2 for a wrong command line.
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

int signal_number(const std::string& name) {
    if (name == "KILL") return SIGKILL;
    if (name == "INT") return SIGINT;
    if (name == "TERM") return SIGTERM;
    return 0;
}

bool holds(const fs::path& file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) return 2;
    const int sig = signal_number(argv[1]);
    const pid_t group = static_cast<pid_t>(std::stol(argv[2]));
    const fs::path file = argv[3];
    const std::string want = argc == 5 ? argv[4] : "";
    const bool gone = want == "--gone";
    if (sig == 0 || group < 2) return 2;

    auto reached = [&] {
        std::error_code ec;
        const bool there = fs::exists(file, ec);
        if (gone) return !there;
        return there && (want.empty() || holds(file, want));
    };

    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return 2;
    std::set<fs::path> watched;
    // The nearest folder above the file that exists: the file's own once it does.
    auto watch_nearest = [&] {
        std::error_code ec;
        for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            if (!fs::is_directory(dir, ec)) continue;
            if (watched.insert(dir).second) {
                ::inotify_add_watch(fd, dir.c_str(),
                                    IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM);
            }
            return;
        }
    };
    for (;;) {
        watch_nearest();
        if (reached()) {
            if (::kill(-group, sig) != 0) return 1;
            if (sig == SIGINT) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::kill(-group, SIGINT);
            }
            return 0;
        }
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 20) > 0) {
            char buffer[64 * 1024];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
        } else if (::kill(-group, 0) != 0 && errno == ESRCH) {
            return 1;
        }
    }
}
