#include "platform/spawn.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/atomic_file.hpp"
#include "platform/guard_process.hpp"
#include "platform/os_error.hpp"
#include "platform/previous_log.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"

extern char** environ;

namespace fennox::platform {

namespace {

constexpr auto kWaitStep = std::chrono::milliseconds(10);

// Moves a descriptor above the standard three, so setting up 0, 1 and 2 in the child can never
// overwrite a descriptor that is still to be duplicated.
int lift_above_stdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return lifted;
}

struct ChildStream {
    UniqueFd child_end;   // dup2'ed onto the standard descriptor in the child
    UniqueFd parent_end;  // the pipe end we keep
};

std::expected<ChildStream, SpawnError> open_stream(const Stdio& stdio, bool input) {
    ChildStream s;
    switch (stdio.kind) {
        case Stdio::Kind::Inherit:
            return s;
        case Stdio::Kind::Null:
        case Stdio::Kind::AppendTo:
        case Stdio::Kind::ReadFrom: {
            std::filesystem::path path = stdio.kind == Stdio::Kind::Null ? "/dev/null" : stdio.path;
            int flags = input ? O_RDONLY : O_WRONLY;
            if (stdio.kind == Stdio::Kind::AppendTo) flags |= O_CREAT | O_APPEND | O_NOFOLLOW;
            auto fd = open_cloexec(path, flags, stdio.mode);
            if (!fd) return std::unexpected(SpawnError{fmt::format("opening {}", path.string()), fd.error()});
            if (stdio.kind == Stdio::Kind::ReadFrom && stdio.offset > 0 &&
                ::lseek(fd->get(), static_cast<off_t>(stdio.offset), SEEK_SET) < 0) {
                return std::unexpected(SpawnError{fmt::format("seeking in {}", path.string()), errno});
            }
            int lifted = lift_above_stdio(fd->release());
            if (lifted < 0) return std::unexpected(SpawnError{"duplicating a descriptor", errno});
            s.child_end = UniqueFd(lifted);
            return s;
        }
        case Stdio::Kind::Descriptor: {
            int copy = ::fcntl(stdio.fd, F_DUPFD_CLOEXEC, 3);
            if (copy < 0) return std::unexpected(SpawnError{"duplicating a descriptor", errno});
            s.child_end = UniqueFd(copy);
            return s;
        }
        case Stdio::Kind::Pipe: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SpawnError{"creating a pipe", errno});
            UniqueFd read_end(lift_above_stdio(fds[0]));
            UniqueFd write_end(lift_above_stdio(fds[1]));
            if (!read_end.valid() || !write_end.valid()) {
                return std::unexpected(SpawnError{"duplicating a descriptor", errno});
            }
            s.child_end = input ? std::move(read_end) : std::move(write_end);
            s.parent_end = input ? std::move(write_end) : std::move(read_end);
            return s;
        }
    }
    return s;
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added,
                                           const std::vector<std::string>& removed) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
    for (const auto& name : removed) {
        std::string prefix = name + "=";
        std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    }
    for (const auto& [name, value] : added) {
        std::string prefix = name + "=";
        std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
        env.push_back(prefix + value);
    }
    return env;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

ExitStatus decode_status(int status) {
    ExitStatus out;
    if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
    return out;
}

// What the child reports through its channel to us when it cannot exec.
struct ChildFailure {
    int step;  // 1 = session, 2 = streams, 3 = working folder, 4 = exec, 5 = pid file, 6 = process group,
               // 7 = no new privileges
    int errnum;
};

// Only async-signal-safe calls from here on: the parent may have other threads, whose locks the
// forked copy of this thread must never wait for.
// Writes our pid in decimal into the file `name` of the folder `dir`, as the parent's own pid-file
// writer does: under a temporary name first (`temp`, whose last characters are ours to fill), then
// renamed over it, so whatever stands there (a link, a file with another name elsewhere) is
// replaced, never written through, and no reader sees a part.
bool write_own_pid(int dir, const char* name, char* temp, size_t temp_length) {
    // The pid in the temporary name's letters: one name per process, unlike any other's.
    unsigned long value = static_cast<unsigned long>(::getpid());
    for (size_t i = 0; i < kStagedLength; ++i) {
        temp[temp_length - 1 - i] = kStagedLetters[value % kStagedLetters.size()];
        value /= kStagedLetters.size();
    }
    // Left by an earlier process that had our id and was killed before its rename.
    (void)::unlinkat(dir, temp, 0);
    int fd = ::openat(dir, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    char digits[24];
    char* end = digits + sizeof digits;
    char* at = end;
    for (auto pid = static_cast<unsigned long>(::getpid()); at == end || pid != 0; pid /= 10) {
        *--at = static_cast<char>('0' + pid % 10);
    }
    // Mode 0644 exactly, whatever the umask, as the parent's writer sets it.
    const bool written = ::write(fd, at, static_cast<size_t>(end - at)) == end - at && ::fchmod(fd, 0644) == 0;
    ::close(fd);
    if (written && ::renameat(dir, temp, dir, name) == 0) return true;
    const int saved = errno;
    (void)::unlinkat(dir, temp, 0);
    errno = saved;
    return false;
}

// Where the child writes its pid file: the folder, held open, and the names in it.
struct OwnPidFile {
    int dir = -1;
    const char* name = nullptr;
    char* temp = nullptr;
    size_t temp_length = 0;
};

// `parent` is our parent's pid. With `end_with_parent` the child is killed when the thread that
// forked it ends; with `go_ahead` it runs nothing (and writes no pid file) before the parent says so
// through `channel`, and ends should the parent end first.
[[noreturn]] void child_after_fork(int channel, bool new_session, bool own_group, pid_t parent, bool end_with_parent,
                                   bool go_ahead, bool no_new_privileges, const int stdio_fds[3], const char* cwd,
                                   const OwnPidFile& pid_file, const char* program, char* const argv[],
                                   char* const envp[]) {
    auto fail = [channel](int step) {
        ChildFailure failure{step, errno};
        ssize_t ignored = ::write(channel, &failure, sizeof failure);
        (void)ignored;
        ::_exit(127);
    };
    if (new_session && ::setsid() < 0) fail(1);
    if (!new_session && own_group && ::setpgid(0, 0) != 0) fail(6);
    if (end_with_parent || go_ahead) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(1);
        // The parent may have ended before the request took hold.
        if (::getppid() != parent) ::_exit(127);
    }
    if (go_ahead) {
        char byte = 0;
        ssize_t n;
        do {
            n = ::read(channel, &byte, 1);
        } while (n < 0 && errno == EINTR);
        // The parent gave up on us.
        if (n != 1) ::_exit(127);
        if (!end_with_parent && ::prctl(PR_SET_PDEATHSIG, 0) != 0) fail(1);
    }
    if (pid_file.dir >= 0 && !write_own_pid(pid_file.dir, pid_file.name, pid_file.temp, pid_file.temp_length)) fail(5);
    // Exec keeps ignored signals ignored and the signal mask as it is; a service starts clean.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    for (int target = 0; target < 3; ++target) {
        if (stdio_fds[target] >= 0 && ::dup2(stdio_fds[target], target) < 0) fail(2);
    }
    // Every descriptor we opened is close-on-exec already; this covers any a library left open.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    if (cwd != nullptr && ::chdir(cwd) != 0) fail(3);
    if (no_new_privileges && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail(7);
    ::execve(program, argv, envp);
    fail(4);
    ::_exit(127);
}

// The guard of a child's process group that is to end with us: it kills that group, should we end
// first. The child is pinned, so the guard reaches its group and no other that took the number later.
std::expected<GuardProcess, int> guard_group_of(pid_t child) {
    auto leader = PinnedProcess::open(static_cast<std::uint32_t>(child));
    if (!leader) return std::unexpected(errno != 0 ? errno : ESRCH);
    return GuardProcess::start({leader->fd()}, [&leader] { (void)leader->signal_group(SIGKILL); });
}

}  // namespace

std::string ExitStatus::describe() const {
    if (code) return fmt::format("exit code {}", *code);
    return fmt::format("signal {}", signal);
}

std::string SpawnError::message() const { return fmt::format("{}: {}", step, os_error_text(errnum)); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : stdin_pipe(std::move(other.stdin_pipe)),
      stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)),
      pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      status_(std::move(other.status_)),
      guard_(std::exchange(other.guard_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0 && !status_) {
            signal_group(SIGKILL);
            (void)wait();
        }
        let_outlive();
        stdin_pipe = std::move(other.stdin_pipe);
        stdout_pipe = std::move(other.stdout_pipe);
        stderr_pipe = std::move(other.stderr_pipe);
        pid_ = std::exchange(other.pid_, -1);
        own_group_ = other.own_group_;
        status_ = std::move(other.status_);
        guard_ = std::exchange(other.guard_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        signal_group(SIGKILL);
        (void)wait();
    }
    let_outlive();
}

void ChildProcess::let_outlive() {
    if (!guard_) return;
    guard_->dismiss();
    guard_.reset();
}

std::expected<std::optional<ExitStatus>, int> ChildProcess::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return std::unexpected(ECHILD);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return std::unexpected(errno);
    if (r == 0) return std::optional<ExitStatus>{};
    status_ = decode_status(status);
    // Once reaped, the group's id may be handed to another group: the guard must not end it.
    let_outlive();
    return status_;
}

std::expected<ExitStatus, int> ChildProcess::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return std::unexpected(ECHILD);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return std::unexpected(errno);
    status_ = decode_status(status);
    let_outlive();
    return *status_;
}

std::expected<std::optional<ExitStatus>, int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto r = try_wait();
        if (!r || *r) return r;
        if (std::chrono::steady_clock::now() >= deadline) return r;
        std::this_thread::sleep_for(kWaitStep);
    }
}

int ChildProcess::signal_group(int sig) const {
    if (pid_ <= 0) return ESRCH;
    if (own_group_) return platform::signal_group(static_cast<std::uint32_t>(pid_), sig);
    // A reaped child's id may already belong to another process.
    if (status_) return ESRCH;
    return signal_process(static_cast<std::uint32_t>(pid_), sig);
}

bool ChildProcess::group_alive() const {
    if (pid_ <= 0) return false;
    if (own_group_) return process_group_alive(static_cast<std::uint32_t>(pid_));
    return !status_ && process_alive(static_cast<std::uint64_t>(pid_));
}

std::uint32_t ChildProcess::release() {
    let_outlive();
    stdin_pipe.reset();
    stdout_pipe.reset();
    stderr_pipe.reset();
    return static_cast<std::uint32_t>(std::exchange(pid_, -1));
}

std::expected<ChildProcess, SpawnError> spawn(const SpawnOptions& options) {
    std::error_code ec;
    std::filesystem::path program = std::filesystem::absolute(options.program, ec);
    if (ec) return std::unexpected(SpawnError{fmt::format("starting {}", options.program.string()), ec.value()});

    auto in = open_stream(options.in, true);
    if (!in) return std::unexpected(in.error());
    auto out = open_stream(options.out, false);
    if (!out) return std::unexpected(out.error());
    auto err = open_stream(options.err, false);
    if (!err) return std::unexpected(err.error());

    std::vector<std::string> argv_text;
    argv_text.push_back(program.string());
    for (const auto& a : options.args) argv_text.push_back(a);
    std::vector<std::string> env_text = child_environment(options.env, options.env_remove);
    std::vector<char*> argv = c_strings(argv_text);
    std::vector<char*> envp = c_strings(env_text);
    std::string program_text = program.string();
    std::string cwd_text = options.cwd.string();
    std::string pid_file_text = options.pid_file.string();
    // The pid file's folder is opened here, without following a link in its place; the child writes
    // relative to it.
    UniqueFd pid_dir;
    std::string pid_name;
    std::string pid_temp;
    OwnPidFile own_pid;
    if (!options.pid_file.empty()) {
        const std::filesystem::path folder =
            options.pid_file.has_parent_path() ? options.pid_file.parent_path() : std::filesystem::path(".");
        auto dir = open_cloexec(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!dir) return std::unexpected(SpawnError{fmt::format("writing {}", pid_file_text), dir.error()});
        pid_dir = std::move(*dir);
        pid_name = options.pid_file.filename().string();
        pid_temp = pid_name + std::string(kStagedMark) + std::string(kStagedLength, '0');
        own_pid = OwnPidFile{pid_dir.get(), pid_name.c_str(), pid_temp.data(), pid_temp.size()};
    }
    const int stdio_fds[3] = {in->child_end.valid() ? in->child_end.get() : -1,
                              out->child_end.valid() ? out->child_end.get() : -1,
                              err->child_end.valid() ? err->child_end.get() : -1};

    // The child's failure comes back through the channel (its end closes at exec); our go-ahead goes
    // the other way. A socket pair: a go-ahead to a child that already failed must not raise SIGPIPE.
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        return std::unexpected(SpawnError{"creating a socket pair", errno});
    }
    UniqueFd ours(channel[0]);
    UniqueFd theirs(channel[1]);
    // A group that is to end with us runs nothing before its guard stands: killed between the fork
    // and the guard's start, we would leave it running for good.
    const bool guarded = options.end_group_with_us && options.new_session;

    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(SpawnError{fmt::format("starting {}", program_text), errno});
    if (pid == 0) {
        child_after_fork(theirs.get(), options.new_session, options.own_process_group, parent, options.end_with_parent,
                         guarded, options.no_new_privileges, stdio_fds,
                         cwd_text.empty() ? nullptr : cwd_text.c_str(), own_pid, program_text.c_str(), argv.data(),
                         envp.data());
    }
    theirs.reset();
    const bool own_group = options.new_session || options.own_process_group;
    // Also from this side, so the group exists before we signal it, however the two are scheduled.
    if (own_group && !options.new_session) (void)::setpgid(pid, pid);
    ChildProcess child(pid, own_group);
    if (guarded) {
        auto guard = guard_group_of(pid);
        if (!guard) {
            // Not yet in its own session perhaps, but ours and not reaped: the id is still its own.
            (void)::kill(pid, SIGKILL);
            (void)child.wait();
            return std::unexpected(SpawnError{fmt::format("starting {}", program_text), guard.error()});
        }
        child.guard_ = std::move(*guard);
        const char go = 'g';
        ssize_t sent;
        do {
            sent = ::send(ours.get(), &go, 1, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
    }

    ChildFailure failure{};
    ssize_t n;
    do {
        n = ::read(ours.get(), &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        (void)child.wait();
        std::string step;
        switch (failure.step) {
            case 1: step = "starting a new session"; break;
            case 2: step = "connecting the standard streams"; break;
            case 3: step = fmt::format("entering {}", cwd_text); break;
            case 5: step = fmt::format("writing {}", pid_file_text); break;
            case 6: step = "starting a process group"; break;
            case 7: step = "giving up new privileges"; break;
            default: step = fmt::format("starting {}", program_text); break;
        }
        return std::unexpected(SpawnError{step, failure.errnum});
    }
    child.stdin_pipe = std::move(in->parent_end);
    child.stdout_pipe = std::move(out->parent_end);
    child.stderr_pipe = std::move(err->parent_end);
    return child;
}

std::expected<UniqueFd, SpawnError> start_output_file_at(int dir, const std::string& name,
                                                        const std::filesystem::path& shown, std::uint64_t limit) {
    if (auto aside = set_previous_log_aside(dir, name, limit); !aside) {
        const bool looking = aside.error().step == PreviousLogError::Step::Looking;
        const auto step = fmt::format("{} {}", looking ? "looking at" : "keeping the previous", shown.string());
        return std::unexpected(SpawnError{step, aside.error().errnum});
    }
    int fd;
    do {
        fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(SpawnError{fmt::format("creating {}", shown.string()), errno});
    return UniqueFd(fd);
}

std::expected<void, SpawnError> start_output_file(const std::filesystem::path& file, std::uint64_t limit) {
    const std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : ".";
    auto dir = open_cloexec(parent, O_RDONLY | O_DIRECTORY);
    if (!dir) return std::unexpected(SpawnError{fmt::format("opening {}", parent.string()), dir.error()});
    auto started = start_output_file_at(dir->get(), file.filename().string(), file, limit);
    if (!started) return std::unexpected(started.error());
    return {};
}

namespace {

int write_ignoring_sigpipe(int fd, std::string_view data, size_t& written) {
    // A child that closes its input early must not end us with SIGPIPE: block it for this thread,
    // and swallow the one the failed write raised unless it was already pending.
    sigset_t pipe_set, old_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    int result = 0;
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
        result = errno;
        if (result == EPIPE && !was_pending) {
            timespec zero{0, 0};
            while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
    } else {
        written += static_cast<size_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return result;
}

// The limits of one run as the loop checks them.
class RunClock {
public:
    explicit RunClock(const RunLimits& limits) : limits_(limits) {
        if (limits.time_limit) deadline_ = std::chrono::steady_clock::now() + *limits.time_limit;
    }
    bool limited() const { return limits_.time_limit || limits_.cancelled; }
    // How long one wait may block: for ever (-1) without limits, else a short step.
    int poll_timeout_ms() const {
        if (!limited()) return -1;
        if (!limits_.time_limit) return static_cast<int>(kLimitStep.count());
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), kLimitStep).count());
    }
    // Whether the run must end now, and why.
    std::optional<RunEnd> due() const {
        if (limits_.cancelled && limits_.cancelled()) return RunEnd::Cancelled;
        if (std::chrono::steady_clock::now() >= deadline_) return RunEnd::TimedOut;
        return std::nullopt;
    }

private:
    static constexpr std::chrono::milliseconds kLimitStep{50};
    const RunLimits& limits_;
    // No limit: a deadline that never comes.
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace

std::expected<RunOutput, SpawnError> run_to_exit(const SpawnOptions& options, std::string_view input,
                                                 const RunLimits& limits) {
    SpawnOptions grouped = options;
    grouped.own_process_group = true;
    auto child = spawn(grouped);
    if (!child) return std::unexpected(child.error());
    RunOutput result;
    RunClock clock(limits);
    auto end_early = [&](RunEnd why) {
        result.end = why;
        child->signal_group(SIGKILL);
        // What a killed command's helpers still hold open is not waited for.
        child->stdin_pipe.reset();
        child->stdout_pipe.reset();
        child->stderr_pipe.reset();
    };
    size_t written = 0;
    if (child->stdin_pipe.valid()) ::fcntl(child->stdin_pipe.get(), F_SETFL, O_NONBLOCK);
    if (child->stdin_pipe.valid() && input.empty()) child->stdin_pipe.reset();
    for (;;) {
        if (auto why = clock.due()) {
            end_early(*why);
            break;
        }
        std::array<pollfd, 3> fds{};
        std::array<int, 3> which{};
        nfds_t count = 0;
        if (child->stdin_pipe.valid()) {
            fds[count] = {child->stdin_pipe.get(), POLLOUT, 0};
            which[count++] = 0;
        }
        if (child->stdout_pipe.valid()) {
            fds[count] = {child->stdout_pipe.get(), POLLIN, 0};
            which[count++] = 1;
        }
        if (child->stderr_pipe.valid()) {
            fds[count] = {child->stderr_pipe.get(), POLLIN, 0};
            which[count++] = 2;
        }
        if (count == 0) break;
        int ready = ::poll(fds.data(), count, clock.poll_timeout_ms());
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count && ready > 0; ++i) {
            if (fds[i].revents == 0) continue;
            if (which[i] == 0) {
                int e = write_ignoring_sigpipe(child->stdin_pipe.get(), input, written);
                if ((e != 0 && e != EAGAIN && e != EINTR) || written == input.size()) child->stdin_pipe.reset();
                continue;
            }
            UniqueFd& pipe = which[i] == 1 ? child->stdout_pipe : child->stderr_pipe;
            std::string& sink = which[i] == 1 ? result.out : result.err;
            char buf[8192];
            ssize_t n = ::read(pipe.get(), buf, sizeof buf);
            if (n > 0) {
                const size_t room = limits.keep_per_stream - std::min(limits.keep_per_stream, sink.size());
                sink.append(buf, std::min(room, static_cast<size_t>(n)));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                pipe.reset();
            }
        }
    }
    // The streams are done; the command may still run (or never have had a pipe at all).
    while (clock.limited() && result.end == RunEnd::Exited) {
        auto done = child->wait_for(std::chrono::milliseconds(clock.poll_timeout_ms()));
        if (!done || *done) break;
        if (auto why = clock.due()) end_early(*why);
    }
    auto status = child->wait();
    if (!status) return std::unexpected(SpawnError{fmt::format("waiting for {}", options.program.string()), status.error()});
    result.status = *status;
    return result;
}

}  // namespace fennox::platform
