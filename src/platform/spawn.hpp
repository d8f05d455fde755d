#pragma once
// Child processes: started with fork and exec from an argument vector (never a shell), optionally
// in their own session and process group, with each standard stream inherited, from /dev/null,
// from or to a file, or through a pipe. Every other descriptor of ours is closed in the child.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fd.hpp"
#include "platform/guard_process.hpp"
#include "platform/log_cut.hpp"

namespace fennox::platform {

// Where one standard stream of a child goes.
struct Stdio {
    enum class Kind { Inherit, Null, AppendTo, ReadFrom, Pipe, Descriptor };
    Kind kind = Kind::Inherit;
    std::filesystem::path path;
    // The permissions of a file that AppendTo creates.
    unsigned mode = 0644;
    // Where ReadFrom input starts in the file.
    std::uint64_t offset = 0;
    // The open file of Descriptor.
    int fd = -1;

    static Stdio inherit() { return {Kind::Inherit, {}}; }
    static Stdio null() { return {Kind::Null, {}}; }
    // Output appended to the file, created with `mode` when missing (0600 for a dump or an export,
    // so it is private from the start). A link standing there is refused, never followed.
    static Stdio append_to(std::filesystem::path path, unsigned mode = 0644) {
        return {Kind::AppendTo, std::move(path), mode};
    }
    // Input read from the file, from `offset` bytes into it.
    static Stdio read_from(std::filesystem::path path, std::uint64_t offset = 0) {
        return {Kind::ReadFrom, std::move(path), 0644, offset};
    }
    // Output written to `fd`, a file already open (start_output_file_at), which the caller keeps open
    // until spawn returns: the child gets the very file, not whatever its path leads to by then.
    static Stdio descriptor(int fd) { return {Kind::Descriptor, {}, 0644, 0, fd}; }
    // A pipe whose other end the ChildProcess holds.
    static Stdio pipe() { return {Kind::Pipe, {}}; }
};

struct SpawnOptions {
    // The executable; a relative path is taken relative to our working folder, not the child's.
    std::filesystem::path program;
    // The arguments after the program name (argv[0] is the program path).
    std::vector<std::string> args;
    // The child's working folder; empty keeps ours.
    std::filesystem::path cwd;
    // Added to our environment, in order; a pair replaces a variable of the same name.
    std::vector<std::pair<std::string, std::string>> env;
    // Names of variables of ours the child does not get (before `env` is added).
    std::vector<std::string> env_remove;
    Stdio in = Stdio::null();
    Stdio out = Stdio::inherit();
    Stdio err = Stdio::inherit();
    // Run the child in its own session and process group (setsid), so signals to the group reach
    // everything it starts and it keeps running when we end.
    bool new_session = false;
    // Run the child in a process group of its own, still in our session (no effect with
    // new_session). A Ctrl-C at the terminal then reaches only us, and we decide when the child's
    // work may be cut short; signals to the group reach everything it starts.
    bool own_process_group = false;
    // The child gets SIGKILL when the thread that started it ends, also when we are killed: a step we
    // wait for (a WP-CLI run, a dump) must never go on changing a site behind the next command's back.
    // Only for children we wait for; the thread must outlive the child, as run_to_exit's does.
    bool end_with_parent = false;
    // With new_session: the child's whole process group is killed (SIGKILL) when we end, however we
    // end (a kill included), unless we let it go first (ChildProcess::release or let_outlive) or it
    // was reaped. A small guard process of ours, outside our process group, waits on a pipe whose
    // only writer is us and ends the group when the pipe closes. The child runs nothing, and writes
    // no pid file, before that guard stands; should we end first, it ends too. For a server started
    // only for one step of a change: what it accepted must not outlive the command that would have
    // used it.
    bool end_group_with_us = false;
    // When set, the child writes its own pid there (mode 0644) before it starts the program: under a
    // temporary name beside it, renamed over whatever stands there, in the folder opened here
    // without following a link in its place (a folder swapped for a link is refused). A service we
    // start then always has its pid file, also when we are killed between the fork and our own
    // write of the file: the next command can find and end it.
    std::filesystem::path pid_file;
    // The child, and whatever it runs, can gain no privileges through exec (PR_SET_NO_NEW_PRIVS): a
    // program file that carries capabilities (the runtime cache's nginx once it was granted the
    // privileged ports for the front proxy) or a setuid bit gives it nothing. A process that gained
    // nothing stays dumpable, so the kernel keeps its program, working folder and descriptors
    // readable to its own user, by which a later command tells it for what it is. Never for a child
    // that must elevate (sudo, pkexec) or bind what needs the grant (the front proxy).
    bool no_new_privileges = false;
};

// How a process ended: its exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<std::int32_t> code;
    int signal = 0;

    bool success() const { return code == 0; }
    // "exit code 1" or "signal 9".
    std::string describe() const;
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// A failed start: the step that failed and its errno value.
struct SpawnError {
    std::string step;  // e.g. "starting /usr/sbin/nginx" or "entering /srv/site"
    int errnum = 0;
    // "{step}: {os error text}"
    std::string message() const;
};

// A started child that we own. Dropping it while it still runs kills it (its whole process group
// when it has its own session) and reaps it; release() lets it go instead.
class ChildProcess {
public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
    bool has_own_group() const { return own_group_; }
    // The exit status once reaped.
    std::optional<ExitStatus> status() const { return status_; }

    // Reaps the child without waiting; none while it runs. The error is an errno value.
    std::expected<std::optional<ExitStatus>, int> try_wait();
    // Waits for the child to end and reaps it.
    std::expected<ExitStatus, int> wait();
    // Waits up to `timeout` (polling in fixed steps); none when it still runs.
    std::expected<std::optional<ExitStatus>, int> wait_for(std::chrono::milliseconds timeout);

    // Sends `sig` to the child's process group when it has its own, else to the child alone.
    // Returns 0 or an errno value (ESRCH when nothing is left). Unlike a group found by its pid
    // file (platform::end_service), this group needs no look at its members: our child leads it and
    // is not reaped yet, so its id is still its own, and only processes of its session (with its own
    // session, what it started) can join a group.
    int signal_group(int sig) const;
    // Whether any process of the child's group (or the child itself without one) is still alive;
    // zombies do not count.
    bool group_alive() const;

    // Lets the child go without killing or reaping it; returns its pid. Its group no longer ends
    // with us (end_group_with_us).
    std::uint32_t release();
    // The child's group no longer ends with us; the child stays ours otherwise.
    void let_outlive();

    // The parent ends of the pipes asked for in SpawnOptions (invalid otherwise).
    UniqueFd stdin_pipe;
    UniqueFd stdout_pipe;
    UniqueFd stderr_pipe;

private:
    friend std::expected<ChildProcess, SpawnError> spawn(const SpawnOptions& options);
    ChildProcess(int pid, bool own_group) : pid_(pid), own_group_(own_group) {}
    int pid_ = -1;
    bool own_group_ = false;
    std::optional<ExitStatus> status_;
    // The guard of end_group_with_us: it kills the group should we end first.
    std::optional<GuardProcess> guard_;
};

std::expected<ChildProcess, SpawnError> spawn(const SpawnOptions& options);

// Prepares the file that a child's output stream is appended to: the previous run's output is kept
// in "<file>.1" (set_previous_log_aside: a small log joins the end of the ".1" a cut left, which
// stays within previous_log_bound(`limit`)) and a fresh, empty file takes its place.
std::expected<void, SpawnError> start_output_file(const std::filesystem::path& file,
                                                  std::uint64_t limit = kLogSizeLimit);

// start_output_file for the file `name` in the open folder `dir`, set aside and created relative to
// it (never through a link), and returned open for appending; `shown` names it in errors.
std::expected<UniqueFd, SpawnError> start_output_file_at(int dir, const std::string& name,
                                                        const std::filesystem::path& shown,
                                                        std::uint64_t limit = kLogSizeLimit);

// How a run_to_exit ended.
enum class RunEnd {
    Exited,     // the command ended by itself (`status` says how)
    TimedOut,   // it was still running at the time limit and was killed
    Cancelled,  // the caller's cancel test said so and it was killed
};

// A finished run: status and whatever the piped streams carried.
struct RunOutput {
    ExitStatus status;
    std::string out;
    std::string err;
    RunEnd end = RunEnd::Exited;
};

// What may end a run before the command does. Without either, the run waits as long as the command
// takes. A command that is ended gets SIGKILL, its whole process group when it runs in its own
// session (so a tool that started helpers of its own leaves none behind); the run then stops
// reading its output and returns once it is reaped.
struct RunLimits {
    // Counted from the start.
    std::optional<std::chrono::milliseconds> time_limit;
    // Asked every 50 ms or so while the command runs (on the calling thread); true ends it.
    std::function<bool()> cancelled;
    // Of each piped output stream at most this many bytes (the first ones) are kept; the rest is
    // still read and dropped, so a command that writes without end can neither exhaust our memory
    // nor stall on a full pipe. This does not end the run.
    std::size_t keep_per_stream = static_cast<std::size_t>(-1);
};

// Starts the command, writes `input` to its stdin when `options.in` is a pipe (then closes it),
// reads its piped stdout and stderr together to their ends, and waits for it to exit, or ends it as
// `limits` say. Streams that are not pipes are handled as the options say. A command that does not
// get a session of its own runs in a process group of its own: a signal meant for us (Ctrl-C at the
// terminal) never cuts a step short that we wait for.
std::expected<RunOutput, SpawnError> run_to_exit(const SpawnOptions& options, std::string_view input = {},
                                                 const RunLimits& limits = {});

}  // namespace fennox::platform
