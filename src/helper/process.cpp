/*
 * Starts a program in a forked child and collects both its outputs and its end. Three
 * close-on-exec pipes link the two processes: two carry the outputs, the third tells the parent
 * whether exec worked. The parent closes its write ends, waits on the status pipe, drains the
 * outputs and reaps the child last; reaping before draining could block forever on a child stalled
 * by a full pipe.
 */
#include "helper/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <csignal>

#include "helper/unique_fd.hpp"

extern char** environ;

namespace fennox::helper {
namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::expected<Pipe, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    return Pipe{UniqueFd{fds[0]}, UniqueFd{fds[1]}};
}

// The pointers lead into `items`, which must outlive the result and stay unchanged; the closing
// null is the end mark that execve needs.
std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

void read_both_to_end(int out_fd, int err_fd, std::string& out, std::string& err) {
    std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&out, &err};
    int open = 2;
    char buffer[8192];
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // A hang-up without data also sets revents, so the read runs, returns 0 and marks the
            // end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors, so the finished pipe no longer wakes the loop
                // while the other is read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

std::expected<ProcessResult, int> run_process(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              const std::optional<std::vector<std::string>>& env) {
    auto out = make_pipe();
    auto err = make_pipe();
    auto status_pipe = make_pipe();  // carries the exec error; closes on a successful exec
    if (!out) return std::unexpected(out.error());
    if (!err) return std::unexpected(err.error());
    if (!status_pipe) return std::unexpected(status_pipe.error());

    std::vector<std::string> argv_items{program.string()};
    argv_items.insert(argv_items.end(), args.begin(), args.end());
    std::vector<char*> argv = c_strings(argv_items);
    std::vector<std::string> env_items = env.value_or(std::vector<std::string>{});
    std::vector<char*> envp = c_strings(env_items);
    // An empty list that was given yields an empty environment, not the inherited one.
    char** child_env = env ? envp.data() : environ;

    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno);
    if (pid == 0) {
        // Our own SIGPIPE is ignored (see helper_main); an ignored signal stays ignored across exec.
        ::signal(SIGPIPE, SIG_DFL);
        const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(out->write.get(), STDOUT_FILENO) < 0 ||
            ::dup2(err->write.get(), STDERR_FILENO) < 0) {
            const int e = errno;
            (void)!::write(status_pipe->write.get(), &e, sizeof e);
            ::_exit(127);
        }
        ::execve(program.c_str(), argv.data(), child_env);
        // execve returns only on failure. _exit keeps the child from running the parent's exit
        // handlers or flushing its copied stdio buffers.
        const int e = errno;
        (void)!::write(status_pipe->write.get(), &e, sizeof e);
        ::_exit(127);
    }

    // While the parent held these ends, its own reads would never see an end of file.
    out->write.reset();
    err->write.reset();
    status_pipe->write.reset();

    int exec_errno = 0;
    ssize_t got;
    do {
        got = ::read(status_pipe->read.get(), &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);

    ProcessResult result;
    if (got != sizeof exec_errno) read_both_to_end(out->read.get(), err->read.get(), result.out, result.err);

    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    // Checked after the wait, so a failed start leaves no zombie.
    if (got == sizeof exec_errno) return std::unexpected(exec_errno);

    // Exit code 3 gives exited true and status 3; death by SIGKILL gives false and 9.
    result.exited = WIFEXITED(wait_status);
    result.status = result.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
    return result;
}

}  // namespace fennox::helper
