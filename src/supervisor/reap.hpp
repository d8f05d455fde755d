#pragma once
// Finding and ending the service processes that an earlier run left behind, through their pid
// files. A process counts as the service only when it is alive (not a zombie), runs one of the
// expected programs (/proc/PID/exe), has its working folder inside the expected site folder
// (/proc/PID/cwd; a database server moves into its data folder) and runs as our user.
// When the process the file names is gone, what it started may still run in its process group (an
// nginx worker whose master was killed, php-cgi's children): each member of that group that passes
// the same checks is ended. A file that leads to no such process is stale: it is deleted and
// nothing is killed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennox::supervisor {

struct LeftoverService {
    // The pid file: a decimal process id; white space around it and one leading "+" are accepted.
    std::filesystem::path pid_file;
    // Executables the process may run, compared with /proc/PID/exe after resolving links.
    std::vector<std::filesystem::path> programs;
    // Alternatively, file names the executable may have ("mariadbd"; see program_name_matches), for
    // callers that do not know the install path, or a leftover of another version of the runtime.
    // A process matches when either list matches.
    std::vector<std::string> program_names;
    // The site folder; the process's working folder must lie inside it.
    std::filesystem::path site_dir;
    // How long the graceful stop may take before the process group is killed.
    std::chrono::milliseconds stop_grace = std::chrono::seconds(3);
};

// Whether an executable's file name is `name`, or `name` followed by a version of digits and dots
// as packaged builds carry it ("php-cgi8.2" for "php-cgi").
bool program_name_matches(std::string_view name, std::string_view file_name);

// The pid in a pid file's text; none when it is not one decimal unsigned 32-bit number.
std::optional<std::uint32_t> parse_pid_text(std::string_view text);

// Writes `pid` in decimal (digits only) to `pid_file`, creating its folder; replaced whole through a
// temporary file beside it. Returns 0 or an errno value.
int write_pid_file(const std::filesystem::path& pid_file, std::uint32_t pid);

enum class ReapOutcome {
    NoFile,        // no readable pid file; nothing happened
    Stale,         // the file led to no process of the service; it was deleted, nothing was killed
    Ended,         // the service's processes ended; the file was deleted
    StillRunning,  // some survived SIGKILL for the wait; the file was deleted all the same
};

// The process id the pid file names when that process is the service (see above); reads only,
// deletes nothing.
std::optional<std::uint32_t> trusted_leftover_pid(const LeftoverService& service);

// Ends the service the pid file leads to: when the process it names is the service, SIGTERM to its
// process group, up to the stop grace, then SIGKILL to the group; when that process is gone, the
// members of its group that are the service, each alike. Then deletes the pid file. A stale file is
// deleted and nothing is killed; a missing or unreadable file is left alone. Never fails.
ReapOutcome reap_leftover_service(const LeftoverService& service);

}  // namespace fennox::supervisor
