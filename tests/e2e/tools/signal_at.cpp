// e2e_signal_at: sends a signal to a process group the moment files appear (and hold a text), or
// go, as inotify reports it: the crash scenario's way to end a command right after one of its
// journal writes, which a polling shell loop would often miss. Or the moment processes stand
// stopped (SIGSTOP), which it looks for without a pause between looks.
//
//   e2e_signal_at KILL|INT|TERM[-ONE] PGID FILE TEXT [FILE TEXT]...
//
// With "-ONE" the signal goes to the group's leader alone (the command itself, not what it runs in
// its group), else to the whole group.
// Every FILE must hold its TEXT (the empty text: just be there; "--gone": not be there) at once. A
// FILE whose name holds a "*" is any entry of its folder that matches it. The FILE "--stopped" holds
// when one of the process ids in its TEXT (separated by spaces) is stopped (state T); with it, the
// tool says on stderr whether one still was right after the signal went. The TEXT "--written" holds
// once inotify reported a write to FILE after every other condition held, while they still hold: a
// write made while processes stand stopped, say, not the one made before they were stopped.
// Exits 0 once the signal was sent (INT twice, 50 ms apart, as an impatient user presses Ctrl-C),
// 1 when the group ended first, 2 for a wrong command line.
#include <fnmatch.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLeaderOnly = "-ONE";

int signal_number(std::string name) {
    if (name.ends_with(kLeaderOnly)) name.resize(name.size() - kLeaderOnly.size());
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

// Whether one of the processes is stopped (state T in /proc/PID/stat).
bool one_stopped(const std::string& pids) {
    std::istringstream list(pids);
    std::string pid;
    while (list >> pid) {
        std::ifstream in("/proc/" + pid + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // The state follows the command name, which is in parentheses and may hold anything.
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T') return true;
    }
    return false;
}

// The file itself, or the first entry of its folder that matches its name's pattern.
std::optional<fs::path> find(const fs::path& file) {
    const std::string pattern = file.filename().string();
    if (pattern.find('*') == std::string::npos) return file;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
        if (::fnmatch(pattern.c_str(), entry.path().filename().c_str(), 0) == 0) return entry.path();
    }
    return std::nullopt;
}

}  // namespace

struct Condition {
    fs::path file;
    std::string text;
    // For "--written": a write was reported since the other conditions held.
    bool written = false;

    bool about_processes() const { return file == "--stopped"; }
    bool about_writes() const { return text == "--written"; }

    // Whether the inotify event for the entry `name` of the folder `dir` is a write to this file: bytes
    // written, not only a close (a file written earlier may be closed just before it is renamed).
    bool written_by(const fs::path& dir, const char* name, std::uint32_t mask) const {
        return about_writes() && (mask & IN_MODIFY) != 0 && dir == file.parent_path() &&
               ::fnmatch(file.filename().c_str(), name, 0) == 0;
    }

    bool holds_now() const {
        if (about_processes()) return one_stopped(text);
        if (about_writes()) return written;
        const auto found = find(file);
        std::error_code ec;
        const bool there = found && fs::exists(*found, ec);
        if (text == "--gone") return !there;
        return there && (text.empty() || holds(*found, text));
    }
};

namespace {

bool any_about_processes(const std::vector<Condition>& conditions) {
    return std::ranges::any_of(conditions, [](const Condition& c) { return c.about_processes(); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc % 2 == 0) return 2;
    const int sig = signal_number(argv[1]);
    const pid_t group = static_cast<pid_t>(std::stol(argv[2]));
    if (sig == 0 || group < 2) return 2;
    const pid_t target = std::string_view(argv[1]).ends_with(kLeaderOnly) ? group : -group;
    std::vector<Condition> conditions;
    for (int i = 3; i + 1 < argc; i += 2) conditions.push_back({argv[i], argv[i + 1]});
    auto others_hold = [&] {
        return std::ranges::all_of(conditions, [](const Condition& c) { return c.about_writes() || c.holds_now(); });
    };
    auto written = [&] {
        return std::ranges::all_of(conditions, [](const Condition& c) { return !c.about_writes() || c.written; });
    };

    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return 2;
    std::map<int, fs::path> watched;
    // For each file the nearest folder above it that exists: the file's own once it does.
    auto watch_nearest = [&] {
        std::error_code ec;
        for (const auto& condition : conditions) {
            if (condition.about_processes()) continue;
            for (fs::path dir = condition.file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
                if (!fs::is_directory(dir, ec)) continue;
                if (std::ranges::none_of(watched, [&dir](const auto& w) { return w.second == dir; })) {
                    const int wd = ::inotify_add_watch(
                        fd, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM);
                    if (wd >= 0) watched.emplace(wd, dir);
                }
                break;
            }
        }
    };
    // A process stays stopped for a few milliseconds only: no pause between looks then.
    const bool processes = any_about_processes(conditions);
    // Reads what inotify reported; with `count`, marks the writes the conditions wait for.
    auto read_events = [&](bool count) {
        alignas(inotify_event) char buffer[64 * 1024];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const auto dir = watched.find(event->wd);
                if (!count || event->len == 0 || dir == watched.end()) continue;
                for (auto& condition : conditions) {
                    if (condition.written_by(dir->second, event->name, event->mask)) condition.written = true;
                }
            }
        }
    };
    auto fire = [&] {
        if (::kill(target, sig) != 0) return 1;
        if (processes) {
            const bool held = std::ranges::any_of(conditions, [](const Condition& c) {
                return c.about_processes() && c.holds_now();
            });
            std::cerr << "e2e_signal_at: " << (held ? "still" : "no longer") << " stopped right after the signal\n";
        }
        if (sig == SIGINT) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::kill(target, SIGINT);
        }
        return 0;
    };
    // Whether the other conditions held at the last look: writes count only from then on.
    bool armed = false;
    for (;;) {
        watch_nearest();
        if (!others_hold()) {
            armed = false;
            for (auto& condition : conditions) condition.written = false;
        } else if (!armed) {
            // Whatever was reported so far was written before they held.
            read_events(false);
            armed = true;
        }
        if (armed && written()) return fire();
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, processes ? 0 : 20) > 0) {
            read_events(armed);
            // A write comes just before what follows it: no other look first.
            if (armed && written()) return fire();
        } else if (::kill(-group, 0) != 0 && errno == ESRCH && ::kill(group, 0) != 0 && errno == ESRCH) {
            // Neither the group nor its leader-to-be (before its setsid) is there any more.
            return 1;
        }
    }
}
