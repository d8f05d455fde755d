#pragma once
// Runs a piece of a test in a forked child, for what must not touch the test process itself (a
// private mount namespace, a read-only bind mount, a small tmpfs), and brings back the text it gave.
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace fennox::test_support {

// For a `prepare` of text_from_child that looks as an ordinary user does: root, who may look into
// every process and folder, becomes the account 65534 without groups; anyone else stays who they
// are. False when root could not give up its ids.
inline bool become_ordinary_user() {
    return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
}

// In the child, `prepare` runs first; when it says false (no namespace can be made here, say),
// none comes back and the caller skips. Otherwise `work` runs and the text it returns comes back.
// A child that dies or cannot send its text is a test failure.
inline std::optional<std::string> text_from_child(const std::function<bool()>& prepare,
                                                  const std::function<std::string()>& work) {
    constexpr int kCannotPrepare = 77;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (!prepare()) ::_exit(kCannotPrepare);
        const std::string text = work();
        const bool written = ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "waitpid failed";
        return std::nullopt;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotPrepare) return std::nullopt;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
    return text;
}

}  // namespace fennox::test_support
