// Cutting back a log file that grew past its limit while the programs that write it still run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/temp_dir.hpp"
#include "platform/fd.hpp"
#include "platform/log_cut.hpp"
#include "platform/proc_info.hpp"
#include "platform/process_pause.hpp"

namespace fennox::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

void write_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::optional<std::string> read_text(const fs::path& file) {
    auto text = read_file(file);
    if (!text) return std::nullopt;
    return *text;
}

const LogWriterRule kNobodyWrites{};

TEST(LogCut, KeepsTheLastWholeLinesUpToTheLimitAsThePreviousFile) {
    struct Case {
        const char* what;
        std::string text;
        std::uint64_t limit;
        std::optional<std::string> kept;  // the ".1" file; none: the file is not cut
    };
    const std::vector<Case> cases = {
        {"under the limit", "a\nb\n", 8, std::nullopt},
        {"at the limit", "abc\ndef\n", 8, std::nullopt},
        {"the window begins inside a line", "line1\nline2\nline3\n", 10, "line3\n"},
        {"the window begins a line", "aaaa\nbbbb\n", 5, "bbbb\n"},
        {"an unfinished last line counts", "aaaa\nbbbb\ncc", 7, "bbbb\ncc"},
        {"no line end at all", "xxxxxxxxxxxx", 4, "xxxx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path log = dir / "php-cgi.stderr.log";
        write_text(log, c.text);
        write_text(dir / "php-cgi.stderr.log.1", "older run");
        const auto cut = cut_log_file(log, c.limit, kNobodyWrites);
        EXPECT_EQ(cut.outcome, c.kept ? LogCut::Cut : LogCut::Small);
        EXPECT_EQ(read_text(log), c.kept ? "" : c.text);
        EXPECT_EQ(read_text(dir / "php-cgi.stderr.log.1"), c.kept.value_or("older run"));
    }
}

// Services open their logs for appending and keep them open: after the cut their next line lands
// at the start of the emptied file, not after a hole as long as the old content.
TEST(LogCut, AServiceThatStillAppendsWritesAtTheStartOfTheEmptiedFile) {
    TempDir dir;
    const fs::path log = dir / "nginx-access.log";
    auto writer = open_cloexec(log, O_WRONLY | O_CREAT | O_APPEND, 0640);
    ASSERT_TRUE(writer);
    ASSERT_EQ(write_all(writer->get(), std::string(64, 'r') + "\nlast request\n"), 0);
    ASSERT_EQ(cut_log_file(log, 16, kNobodyWrites).outcome, LogCut::Cut);
    ASSERT_EQ(write_all(writer->get(), "next request\n"), 0);
    EXPECT_EQ(read_text(log), "next request\n");
    EXPECT_EQ(read_text(log.string() + ".1"), "last request\n");
    struct stat st {};
    ASSERT_EQ(::stat((log.string() + ".1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the kept copy is as private as the log";
}

// Only the folder's own "*.log" files are cut: not the kept copies, never a file a link names, never
// a file that has another name too (emptying it would empty the user's file), and nothing at all in
// a logs folder swapped for a link.
TEST(LogCut, OnlyPlainLogFilesWithOneNameAreCut) {
    TempDir dir;
    const std::string big(100, 'x');
    fs::create_directories(dir / "logs");
    fs::create_directories(dir / "elsewhere");
    write_text(dir / "logs" / "nginx-error.log", big);
    write_text(dir / "logs" / "mariadb.stdout.log", "small\n");
    write_text(dir / "logs" / "apache-error.log.1", big);
    write_text(dir / "elsewhere" / "target", big);
    write_text(dir / "elsewhere" / "big", big);
    fs::create_symlink(dir / "elsewhere" / "target", dir / "logs" / "linked.log");
    fs::create_hard_link(dir / "elsewhere" / "big", dir / "logs" / "hard.log");

    auto results = cut_log_files(dir / "logs", 10, kNobodyWrites);
    std::vector<std::pair<std::string, LogCut>> outcomes;
    for (const auto& r : results) outcomes.emplace_back(r.file.filename().string(), r.outcome);
    const std::vector<std::pair<std::string, LogCut>> expected = {
        {"hard.log", LogCut::NotPlain},
        {"linked.log", LogCut::NotPlain},
        {"mariadb.stdout.log", LogCut::Small},
        {"nginx-error.log", LogCut::Cut},
    };
    EXPECT_EQ(outcomes, expected);
    EXPECT_EQ(read_text(dir / "logs" / "nginx-error.log"), "");
    EXPECT_EQ(read_text(dir / "logs" / "mariadb.stdout.log"), "small\n");
    EXPECT_EQ(read_text(dir / "logs" / "apache-error.log.1"), big);
    EXPECT_EQ(read_text(dir / "elsewhere" / "target"), big);
    EXPECT_EQ(read_text(dir / "elsewhere" / "big"), big);
    EXPECT_FALSE(fs::exists(dir / "logs" / "linked.log.1"));
    EXPECT_FALSE(fs::exists(dir / "logs" / "hard.log.1"));
    EXPECT_TRUE(cut_log_files(dir / "missing", 10, kNobodyWrites).empty());

    fs::create_symlink(dir / "elsewhere", dir / "linked-logs");
    write_text(dir / "elsewhere" / "user.log", big);
    results = cut_log_files(dir / "linked-logs", 10, kNobodyWrites);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, LogCut::NotPlain);
    EXPECT_EQ(read_text(dir / "elsewhere" / "user.log"), big);
}

// A child that appends numbered lines ("00000001\n" ...) as fast as it can, as a service does.
pid_t start_numbering(const fs::path& log, int count) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) ::_exit(1);
    char line[16];
    for (int i = 1; i <= count; ++i) {
        auto [end, ec] = std::to_chars(line, line + 8, i);
        const auto digits = static_cast<size_t>(end - line);
        std::string text(8 - digits, '0');
        text.append(line, digits);
        text += '\n';
        if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(2);
    }
    ::_exit(0);
}

std::vector<int> numbers_in(const std::string& text) {
    std::vector<int> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        int n = 0;
        std::from_chars(text.data() + at, text.data() + end, n);
        out.push_back(n);
        at = end + 1;
    }
    return out;
}

// While a service appends, each cut keeps an unbroken run of lines in ".1" and the log goes on with
// the very next line: nothing written between the last read and the emptying is lost.
TEST(LogCut, NoLineIsLostWhileAServiceAppends) {
    TempDir dir;
    const fs::path log = dir / "nginx-access.log";
    const fs::path kept = dir / "nginx-access.log.1";
    constexpr int kLines = 300000;
    constexpr std::uint64_t kLimit = 64 * 1024;
    const pid_t writer = start_numbering(log, kLines);
    ASSERT_GT(writer, 0);
    LogWriterRule rule;
    rule.may_pause = [writer](std::uint32_t pid) { return pid == static_cast<std::uint32_t>(writer); };

    int cuts = 0;
    int status = 0;
    bool done = false;
    while (!done) {
        done = ::waitpid(writer, &status, WNOHANG) == writer;
        const auto cut = cut_log_file(log, kLimit, rule);
        ASSERT_NE(cut.outcome, LogCut::Busy) << cut.detail;
        ASSERT_NE(cut.outcome, LogCut::Failed) << cut.errnum;
        if (cut.outcome != LogCut::Cut) continue;
        ++cuts;
        const auto run = numbers_in(read_text(kept).value_or(""));
        ASSERT_FALSE(run.empty());
        for (std::size_t i = 1; i < run.size(); ++i) ASSERT_EQ(run[i], run[i - 1] + 1) << "within cut " << cuts;
        // The line after the last one kept is the first the log holds next, once it is written.
        if (run.back() == kLines) break;
        // Read once more after the writer ended: lines cut away would otherwise be waited for forever.
        std::string next;
        while ((next = read_text(log).value_or("")).size() < 9 && !done) {
            done = ::waitpid(writer, &status, WNOHANG) == writer;
            std::this_thread::yield();
        }
        ASSERT_GE(next.size(), 9u) << "the writer ended; the lines after " << run.back() << " are in neither file";
        ASSERT_EQ(numbers_in(next.substr(0, 9)).front(), run.back() + 1) << "after cut " << cuts;
    }
    if (!done) {
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(cuts, 1);
    const auto rest = numbers_in(read_text(log).value_or(""));
    const auto last_kept = numbers_in(read_text(kept).value_or(""));
    EXPECT_EQ(rest.empty() ? last_kept.back() : rest.back(), kLines);
}

// A process that writes the log and may not be paused (not one of the programs that write it)
// leaves the log as it is.
TEST(LogCut, AWriterThatMayNotBePausedLeavesTheLogWhole) {
    TempDir dir;
    const fs::path log = dir / "php.stderr.log";
    write_text(log, std::string(200, 'x') + "\n");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        if (::open(log.c_str(), O_WRONLY | O_APPEND) < 0) ::_exit(1);
        (void)::write(ready[1], "r", 1);
        for (;;) ::pause();  // until the test ends it
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const auto cut = cut_log_file(log, 16, kNobodyWrites);
    EXPECT_EQ(cut.outcome, LogCut::Busy);
    EXPECT_NE(cut.detail.find(std::to_string(holder)), std::string::npos) << cut.detail;
    EXPECT_EQ(read_text(log)->size(), 201u);
    EXPECT_FALSE(fs::exists(log.string() + ".1"));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

// Processes held still by a command that is killed go on all the same.
TEST(PausedProcesses, AKilledHolderLeavesNothingStopped) {
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        for (;;) ::pause();
    }
    const pid_t holder = ::fork();
    if (holder == 0) {
        auto pinned = PinnedProcess::open(static_cast<std::uint32_t>(sleeper));
        if (!pinned) ::_exit(1);
        std::vector<PinnedProcess> list;
        list.push_back(std::move(*pinned));
        auto paused = PausedProcesses::pause(std::move(list), std::chrono::seconds(5));
        const bool stopped = paused && process_stopped(static_cast<std::uint32_t>(sleeper));
        ::kill(::getpid(), SIGKILL);  // no resume of its own
        ::_exit(stopped ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    bool running = false;
    for (int i = 0; i < 500 && !running; ++i) {
        running = !process_stopped(static_cast<std::uint32_t>(sleeper));
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(running) << "the guard let it go on";
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
}

// A kill of the holder's whole process group, the instant the process it holds shows as stopped,
// finds the guard already out of that group: the process goes on. Several rounds, since the moment
// falls at another point of the pause each time.
TEST(PausedProcesses, AKillOfTheHoldersWholeGroupTheMomentItHoldsLeavesNothingStopped) {
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        for (;;) ::pause();
    }
    struct Ended {
        pid_t pid;
        ~Ended() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } ended{sleeper};
    const auto held = static_cast<std::uint32_t>(sleeper);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const pid_t holder = ::fork();
        if (holder == 0) {
            // A command run by a terminal or by `setsid`: its group is its own.
            ::setpgid(0, 0);
            auto pinned = PinnedProcess::open(held);
            if (!pinned) ::_exit(1);
            std::vector<PinnedProcess> list;
            list.push_back(std::move(*pinned));
            auto paused = PausedProcesses::pause(std::move(list), std::chrono::seconds(5));
            for (;;) ::pause();  // killed with its group
        }
        ::setpgid(holder, holder);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!process_stopped(held) && std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_TRUE(process_stopped(held));
        ::kill(-holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        bool running = false;
        for (int i = 0; i < 500 && !running; ++i) {
            running = !process_stopped(held);
            if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(running) << "it stayed stopped after its holder's group was killed";
    }
}

}  // namespace
}  // namespace fennox::platform
