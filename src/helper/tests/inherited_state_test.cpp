/*
 * Checks that a run sheds the process state its caller handed on, and that relative path arguments
 * still lead to the caller's folder afterwards. The first test forks because limits, signal
 * dispositions, the umask and the working folder belong to the whole process and would otherwise
 * carry over into later tests. The child spoils its own state, resets it, inspects the result and
 * reports through its exit status, which the parent takes apart bit by bit. The second test needs
 * no child: it gives hand-built WorkingFolder values to resolve_path_argument.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "helper/inherited_state.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

// What a caller may hand a privileged run: a tiny file-size limit, few open files, ignored and blocked
// signals, a umask that hides new files from everyone, a working folder of its own.
void spoil_inherited_state(const fs::path& folder) {
    rlimit fsize{};
    ::getrlimit(RLIMIT_FSIZE, &fsize);
    // Only the soft limits drop, here and for open files. The hard limits stay, so even an
    // unprivileged process may raise the soft ones again.
    fsize.rlim_cur = 1;
    ::setrlimit(RLIMIT_FSIZE, &fsize);
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = 16;
    ::setrlimit(RLIMIT_NOFILE, &files);
    for (const int sig : {SIGTERM, SIGHUP, SIGXFSZ, SIGCHLD}) ::signal(sig, SIG_IGN);
    sigset_t blocked;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGINT);
    ::sigaddset(&blocked, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    ::umask(077);
    if (::chdir(folder.c_str()) != 0) ::_exit(90);
}

// Each failed expectation in the child is one bit of its exit status.
int check_reset_state() {
    int failures = 0;
    rlimit fsize{};
    ::getrlimit(RLIMIT_FSIZE, &fsize);
    if (fsize.rlim_cur != fsize.rlim_max) failures |= 1;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // The hard limit caps what can be demanded: with a hard limit of 4096 the soft one must reach
    // 1024, with 512 only 512.
    if (files.rlim_cur < std::min<rlim_t>(1024, files.rlim_max)) failures |= 2;
    for (const int sig : {SIGTERM, SIGHUP, SIGXFSZ, SIGCHLD}) {
        struct sigaction now {};
        ::sigaction(sig, nullptr, &now);
        if (now.sa_handler != SIG_DFL) failures |= 4;
    }
    sigset_t mask;
    ::sigprocmask(SIG_BLOCK, nullptr, &mask);
    if (::sigismember(&mask, SIGINT) || ::sigismember(&mask, SIGUSR1)) failures |= 8;
    // The umask can only be read by setting it, so this leaves it at 0; the child creates no files
    // after this.
    const mode_t mask_now = ::umask(0);
    if (mask_now != 022) failures |= 16;
    std::error_code ec;
    if (fs::current_path(ec) != "/") failures |= 32;
    return failures;
}

TEST(InheritedState, ResetUndoesWhatTheCallerHandedOn) {
    test::TempDir dir;
    const fs::path caller = fs::canonical(dir.path());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        spoil_inherited_state(caller);
        const WorkingFolder folder = reset_inherited_state();
        int failures = check_reset_state();
        // Seven bits add up to at most 127, which fits the eight bits an exit status keeps.
        if (!folder.left || folder.caller != caller) failures |= 64;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const int failures = WEXITSTATUS(status);
    EXPECT_EQ(failures & 1, 0) << "file-size limit not lifted";
    EXPECT_EQ(failures & 2, 0) << "open-file limit not lifted";
    EXPECT_EQ(failures & 4, 0) << "ignored signals not restored";
    EXPECT_EQ(failures & 8, 0) << "blocked signals not unblocked";
    EXPECT_EQ(failures & 16, 0) << "umask not 022";
    EXPECT_EQ(failures & 32, 0) << "working folder not /";
    EXPECT_EQ(failures & 64, 0) << "caller's folder not kept";
}

TEST(InheritedState, RelativeArgumentsStayTheCallersOnceTheRunHasLeftItsFolder) {
    const WorkingFolder stayed{};
    const WorkingFolder left{.left = true, .caller = "/home/u/work"};
    // A left folder whose path could not be learned: absolute arguments still resolve, while a
    // relative one yields the stored error under its label.
    const WorkingFolder lost{.left = true, .caller = {}, .error = ENOENT};

    EXPECT_EQ(*resolve_path_argument(stayed, "ca/rootCA.pem", "cert path"), fs::path("ca/rootCA.pem"));
    EXPECT_EQ(*resolve_path_argument(left, "ca/rootCA.pem", "cert path"), fs::path("/home/u/work/ca/rootCA.pem"));
    EXPECT_EQ(*resolve_path_argument(left, "/abs/x", "cert path"), fs::path("/abs/x"));
    EXPECT_EQ(*resolve_path_argument(left, "", "cert path"), fs::path(""));  // still names nothing
    EXPECT_EQ(*resolve_path_argument(lost, "/abs/x", "cert path"), fs::path("/abs/x"));
    EXPECT_EQ(resolve_path_argument(lost, "x", "cert path").error(), "cert path: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace fennox::helper
