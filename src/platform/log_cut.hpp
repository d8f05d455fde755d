#pragma once
// Cutting back a log file that grew past a limit while the programs that write it still run.
//
// A program appends to its log through a descriptor it keeps open (O_APPEND), and nothing makes it
// open the file anew. A cut therefore keeps the file itself: its last bytes become "<file>.1" and
// the file is emptied in place, so the program's next line lands at its start. Emptying races any
// write that comes after the last read: that line would be in neither file. So every process that
// holds the log open for writing is paused (SIGSTOP, platform::PausedProcesses) before the last look
// at the log, and let go only once the ".1" file is in place and the log is empty: between the last
// read and the emptying nobody can write, and a line is either in ".1" or comes after the cut. (The
// ".1" file is written from the log as it was before the pause; when the size has not changed
// meanwhile it is only renamed into place while the writers stand still.) A log nobody holds open
// for writing is cut at its size after that look, so the last lines of a writer that closed it just
// before are kept; should it grow while its ".1" file is written (a process opened it meanwhile),
// the look is made again, to hold that process still. A process that writes the log and may not be
// paused (not one of the programs that write it), or that does not stop in time, leaves the log as
// it is, for a later command.
//
// Only a plain file with one name is ever cut: a link (wherever it leads), a file that has another
// name too (a hard link to a file of the user's), a device or a pipe are left as they are.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fd.hpp"

namespace fennox::platform {

// 4 MiB: some tens of thousands of requests, enough to see what a site did lately. Past it a log is
// cut, its last 4 MiB kept as ".1".
inline constexpr std::uint64_t kLogSizeLimit = std::uint64_t{4} << 20;

// What a ".1" file may hold as starts add the logs of later runs to its end (previous_log.hpp):
// twice the limit past which logs are cut, 8 MiB for kLogSizeLimit. Adding at the end costs only
// what is added; past this bound ".1" is written anew with its last `limit` bytes, which happens at
// most once for every `limit` bytes added, so what a start pays stays in proportion to the lines it
// adds, and ".1" always holds at least the last `limit` bytes of the earlier lines it was given.
constexpr std::uint64_t previous_log_bound(std::uint64_t limit) { return 2 * limit; }

// Who may write a log while it is cut.
struct LogWriterRule {
    // Whether a process that holds the log open for writing may be paused for the cut: one of the
    // programs that write it. None: no process may, and a log that is being written is left alone.
    std::function<bool(std::uint32_t pid)> may_pause;
    // A process of ours whose open files are hidden from us (started with file capabilities) is
    // taken to write the log when its command line, or that of its process group's leader, names
    // this folder, as a server started for it does. It is paused when `may_pause` allows; otherwise
    // the log is left for a later command. Processes that name other folders hold none of ours.
    std::filesystem::path folder;
};

enum class LogCut {
    Missing,   // no such file
    Small,     // within the limit; nothing done
    Cut,       // the last lines are in ".1", the file is empty
    NotPlain,  // a link, a file with several names, or no regular file: left as it is
    Busy,      // a process writes it that may not be paused, or did not stop in time: left as it is
    Failed,    // reading, writing ".1" or emptying failed (see `errnum`); the log is whole
};

struct LogCutResult {
    std::filesystem::path file;
    LogCut outcome = LogCut::Missing;
    int errnum = 0;      // for Failed
    std::string detail;  // for Busy: which process
};

// When the log `file` holds more than `limit` bytes: its last `limit` bytes, from the first whole
// line among them, become "<file>.1" (a new file replacing an older one, with the log's mode) and the
// file is emptied in place, as described above. The ".1" file is written before the log is emptied,
// so a cut killed midway loses nothing either.
LogCutResult cut_log_file(const std::filesystem::path& file, std::uint64_t limit, const LogWriterRule& writers);

// The entry `name` of the folder open as `dir`, opened with `access` (O_RDONLY or O_RDWR) as a log
// is: never through a link (ELOOP) and never waiting on a pipe. The error is an errno value.
std::expected<UniqueFd, int> open_log_at(int dir, const std::string& name, int access);

// Whether `st` describes a log that may be read, cut or joined: a plain file with no second name
// (emptying or rewriting it would change it under that other name too).
bool plain_with_one_name(const struct stat& st);

// The last `limit` bytes of the first `size` bytes of the file open as `fd` (all of them when there
// are no more), from the first whole line among them; a window without any line end is kept as it
// is. Where a log's kept copy begins. The error is an errno value.
std::expected<std::string, int> read_log_tail(int fd, std::uint64_t size, std::uint64_t limit);

// cut_log_file for every "*.log" file directly in `dir`, in name order.
std::vector<LogCutResult> cut_log_files(const std::filesystem::path& dir, std::uint64_t limit,
                                        const LogWriterRule& writers);

}  // namespace fennox::platform
