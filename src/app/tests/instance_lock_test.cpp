/*
 * Runs the instance lock against real processes and lock files in temporary folders. The helpers
 * supply pids in known states: a live copy of this test program, a live `sleep` under a chosen
 * name, and a process that has ended. The tests put such a pid, or other text, into the lock file,
 * try to take the lock, and check the answer and the file afterwards.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/instance_lock.hpp"
#include "app/tests/temp_dir.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"

using namespace fennox;
namespace fs = std::filesystem;

namespace {

// Shares its name with the POSIX read that the racing test calls; the number of arguments tells
// them apart.
std::string read(const fs::path& p) { return platform::read_file(p).value_or("<missing>"); }

// A child that lives until the test ends it.
struct LiveChild {
    pid_t pid;
    LiveChild() {
        pid = fork();
        if (pid == 0) {
            pause();
            _exit(0);
        }
    }
    ~LiveChild() {
        // An ended child that nobody has waited for keeps its pid, so it is the wait that frees
        // the number.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// A live process running another program: `sleep`, under its own name or copied to one.
struct LiveProgram {
    pid_t pid;
    explicit LiveProgram(const fs::path& program) {
        pid = fork();
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), "600", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Until the exec took hold, it is still a copy of us.
        std::error_code ec;
        // The exe link names the resolved file, so a program reached through a link must be
        // resolved too, or the two never match. The wait ends after 500 sleeps of 2 ms, about a
        // second.
        const fs::path real = fs::canonical(program);
        for (int i = 0; i < 500 && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != real; ++i) {
            usleep(2000);
        }
    }
    ~LiveProgram() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// The pid a lock file's text names.
std::string digits(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

// The child is reaped here, so its number names no process until the kernel hands it out again.
pid_t dead_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

TEST(InstanceLock, FreshLockHoldsThePidAloneAndReleaseRemovesIt) {
    test_support::TempDir tmp;
    Paths paths{tmp / "data", tmp / "config", tmp / "cache"};
    auto lock = InstanceLock::acquire(paths);
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_EQ(lock->path(), tmp / "data" / "run" / "fennox.lock");
    EXPECT_EQ(read(lock->path()), std::to_string(getpid()));
    EXPECT_EQ(lock->release(), 0);
    EXPECT_FALSE(fs::exists(lock->path()));
}

TEST(InstanceLock, ExistingFileContents) {
    LiveChild live;
    test_support::TempDir programs;
    fs::copy_file("/bin/sleep", programs / "fennox");
    LiveProgram unrelated("/bin/sleep");
    LiveProgram named_fennox(programs / "fennox");
    struct Case {
        std::string label;
        std::string content;
        bool already_running;
    };
    // A live pid blocks the lock when its process runs this same program, as the forked copy does,
    // or a file named fennox. White space around the number and a leading plus are accepted, but
    // text after it is not. 4294967295 would turn into -1 if it were cut to a signed 32-bit pid,
    // so it has to fail as a number.
    const std::vector<Case> cases = {
        {"live pid", std::to_string(live.pid), true},
        {"live pid with white space", " \n" + std::to_string(live.pid) + "\r\n", true},
        {"live pid with plus", "+" + std::to_string(live.pid), true},
        {"dead pid", std::to_string(dead_pid()), false},
        {"empty", "", false},
        {"not a number", "abc", false},
        {"zero", "0", false},
        {"above INT_MAX", "4294967295", false},
        {"above u32", "99999999999", false},
        {"negative", "-1", false},
        {"trailing text", std::to_string(live.pid) + "x", false},
        // Left by an earlier process that had our id (pid namespaces reuse ids): nobody else holds it.
        {"our own pid", std::to_string(getpid()), false},
        // The id went to an unrelated process after a killed fennox left the file.
        {"a live process of another program", std::to_string(unrelated.pid), false},
        {"a live fennox of another install", std::to_string(named_fennox.pid), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test_support::TempDir tmp;
        auto file = tmp / "run" / "fennox.lock";
        fs::create_directories(file.parent_path());
        // The unnamed stream ends with the statement, which flushes and closes the file before the
        // lock is tried.
        std::ofstream(file, std::ios::binary) << c.content;
        auto lock = InstanceLock::acquire_at(file);
        if (c.already_running) {
            ASSERT_FALSE(lock);
            EXPECT_EQ(lock.error().kind(), LockError::Kind::AlreadyRunning);
            EXPECT_EQ(lock.error().message(),
                      "Fennox is already running (pid " + digits(c.content) +
                          ") and owns the sites. Close it and try again.");
            EXPECT_EQ(read(file), c.content);
        } else {
            ASSERT_TRUE(lock) << lock.error().message();
            EXPECT_EQ(read(file), std::to_string(getpid()));
        }
    }
}

TEST(InstanceLock, ReleaseLeavesAnotherInstancesFile) {
    test_support::TempDir tmp;
    auto file = tmp / "fennox.lock";
    auto lock = InstanceLock::acquire_at(file);
    ASSERT_TRUE(lock);
    LiveChild other;
    // The file now names another live process while our lock object still exists. Release has to
    // go by the content, and leaving the file in place still counts as success (0).
    std::ofstream(file, std::ios::trunc) << other.pid;
    EXPECT_EQ(lock->release(), 0);
    EXPECT_EQ(read(file), std::to_string(other.pid));
}

TEST(InstanceLock, IoErrorText) {
    test_support::TempDir tmp;
    std::ofstream(tmp / "run") << "a file where the folder belongs";
    auto lock = InstanceLock::acquire_at(tmp / "run" / "fennox.lock");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind(), LockError::Kind::Io);
    EXPECT_EQ(lock.error().message().rfind("could not take the instance lock: ", 0), 0u) << lock.error().message();
}

// Many processes start at once against a stale lock file; in every round exactly one of them holds it.
TEST(InstanceLock, RacingProcessesNeverBothHoldIt) {
    test_support::TempDir tmp;
    auto file = tmp / "fennox.lock";
    constexpr int kRounds = 20;
    constexpr int kProcs = 12;
    for (int round = 0; round < kRounds; ++round) {
        std::ofstream(file, std::ios::trunc) << (round % 2 ? "" : std::to_string(dead_pid()));
        int go[2], results[2], answered[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(results), 0);
        ASSERT_EQ(pipe(answered), 0);
        std::vector<pid_t> kids;
        for (int i = 0; i < kProcs; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                // End of file comes only once every write end is closed, so each child drops its
                // inherited copies. The start signal therefore also waits for the last child to
                // get this far.
                close(go[1]);
                close(answered[1]);
                char c;
                (void)!read(go[0], &c, 1);  // wait for the start signal (end of file)
                auto lock = InstanceLock::acquire_at(file);
                char r = lock ? 'H' : (lock.error().kind() == LockError::Kind::AlreadyRunning ? 'R' : 'E');
                (void)!write(results[1], &r, 1);
                // Holders keep the lock until every contender has answered (end of file again).
                if (lock) (void)!read(answered[0], &c, 1);
                _exit(0);
            }
            kids.push_back(pid);
        }
        close(go[0]);
        close(go[1]);
        // If the parent kept this write end, a child that died without answering would leave the
        // loop below waiting for ever.
        close(results[1]);
        close(answered[0]);
        std::string answers;
        char c;
        while (answers.size() < kProcs && read(results[0], &c, 1) == 1) answers += c;
        // This lets the holder go, so it has to come before the waitpid loop, which would
        // otherwise wait for a child that waits for us.
        close(answered[1]);
        close(results[0]);
        for (pid_t k : kids) waitpid(k, nullptr, 0);
        // Twelve processes must give one H and eleven R, which also rules out any E.
        EXPECT_EQ(std::count(answers.begin(), answers.end(), 'H'), 1) << "round " << round << ": " << answers;
        EXPECT_EQ(std::count(answers.begin(), answers.end(), 'R'), kProcs - 1) << "round " << round << ": " << answers;
    }
}
