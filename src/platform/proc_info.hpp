#pragma once
// What /proc tells about a process of this machine. Every reader gives none when the process is
// gone or its entry cannot be read (another user's process, for example).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fennox::platform {

// The executable a process runs (/proc/PID/exe). `deleted` is set when the file was removed or
// replaced after the process started; `path` is then the path it had.
struct ProcessExe {
    std::filesystem::path path;
    bool deleted = false;
};
std::optional<ProcessExe> process_exe(std::uint32_t pid);

// The executable this process runs (/proc/self/exe, which names us whatever pid namespace /proc
// belongs to); none when it cannot be read.
std::optional<ProcessExe> own_exe();

// Whether a process that exists keeps its program, working folder and descriptors from us: another
// user's, or one of ours that is not dumpable. A process started from a program file that carries
// capabilities (an nginx granted the privileged ports) is not, nor what it starts, and the kernel
// hides those from its own user; its ids (status), its parent and process group (stat) and its
// command line stay readable. Never for root, who may look into any process.
bool process_hidden(std::uint32_t pid);

// The working folder of a process (/proc/PID/cwd); none when it was deleted.
std::optional<std::filesystem::path> process_cwd(std::uint32_t pid);

// The real and effective user ids of a process.
struct ProcessUids {
    std::uint32_t real = 0;
    std::uint32_t effective = 0;
};
std::optional<ProcessUids> process_uids(std::uint32_t pid);

// State letter and process group of a process (/proc/PID/stat), e.g. 'S' or 'Z'.
struct ProcessStat {
    char state = '?';
    std::int64_t ppid = 0;
    std::int64_t pgid = 0;
    std::int64_t sid = 0;
};
std::optional<ProcessStat> process_stat(std::uint32_t pid);

// A process told apart from any later one that gets its id: the id and the moment it started
// (clock ticks after boot, /proc/PID/stat), which no later holder of the id shares.
struct ProcessMark {
    std::uint32_t pid = 0;
    std::uint64_t started = 0;

    friend bool operator==(const ProcessMark&, const ProcessMark&) = default;
};
// The mark of a process that runs now; none when it is gone.
std::optional<ProcessMark> process_mark(std::uint32_t pid);
// This process's mark; none when /proc cannot tell it.
std::optional<ProcessMark> own_process_mark();
// Whether the very process of the mark still runs (process_running), not another one under its id.
bool mark_alive(const ProcessMark& mark);

// Whether the process leads its own process group (its workers, if it starts any, are in it).
bool leads_own_process_group(std::uint32_t pid);

// Whether a thread of the process still runs. A process whose first thread has ended (it shows as a
// zombie) while its other threads are still ending keeps its files open, listening sockets among
// them: it has not ended yet.
bool process_running(std::uint32_t pid);

// Whether every thread of the process is stopped (by a signal or a tracer), or it has ended.
bool process_stopped(std::uint32_t pid);

// Ids of the processes in process group `pgid` that still run (process_running).
std::vector<std::uint32_t> process_group_members(std::uint32_t pgid);

// Ids of every process /proc lists, in no particular order.
std::vector<std::uint32_t> all_process_ids();

// The command line of a process (/proc/PID/cmdline) with every NUL between arguments turned into a
// space and trailing NULs dropped. A program may have written a title of its own over it (nginx
// does: "nginx: master process /path/nginx -p /prefix ...", "nginx: worker process").
std::optional<std::string> process_command_line(std::uint32_t pid);

// Our real user id.
std::uint32_t current_uid();

// Whether `path` lies inside `folder` (or is it), comparing whole path components of the two
// paths as given (callers resolve links first).
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// `path` made absolute with its links resolved as far as it exists; normalised as given when that
// fails. For comparing with what /proc shows of a process.
std::filesystem::path resolved_path(const std::filesystem::path& path);

}  // namespace fennox::platform
