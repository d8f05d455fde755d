#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/tests/in_child.hpp"
#include "app/tests/temp_dir.hpp"
#include "app/tests/text_files.hpp"
#include "platform/fd.hpp"
#include "platform/log_cut.hpp"
#include "platform/proc_info.hpp"
#include "platform/process.hpp"
#include "platform/program_search.hpp"
#include "platform/signals.hpp"
#include "platform/spawn.hpp"

using namespace fennox::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

SpawnOptions shell_free(std::filesystem::path program, std::vector<std::string> args) {
    SpawnOptions o;
    o.program = std::move(program);
    o.args = std::move(args);
    o.out = Stdio::pipe();
    o.err = Stdio::pipe();
    return o;
}

using fennox::test_support::TempDir;
using fennox::test_support::become_ordinary_user;
using fennox::test_support::read_text;

}  // namespace

TEST(RunToExit, ArgumentsAreNeverInterpretedByAShell) {
    auto out = run_to_exit(shell_free("/bin/echo", {"a b", "$HOME", "; rm -rf /", "*"}));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out, "a b $HOME ; rm -rf / *\n");
    EXPECT_TRUE(out->status.success());
}

TEST(RunToExit, FeedsInputAndCapturesBothStreamsAndTheExitCode) {
    auto o = shell_free("/bin/sh", {"-c", "cat; echo oops >&2; exit 3"});
    o.in = Stdio::pipe();
    std::string big(1 << 20, 'x');
    auto out = run_to_exit(o, big);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out.size(), big.size());
    EXPECT_EQ(out->err, "oops\n");
    EXPECT_EQ(out->status, (ExitStatus{3, 0}));
    EXPECT_EQ(out->status.describe(), "exit code 3");
}

TEST(RunToExit, AChildThatClosesItsInputEarlyDoesNotEndUs) {
    auto o = shell_free("/bin/true", {});
    o.in = Stdio::pipe();
    auto out = run_to_exit(o, std::string(4 << 20, 'x'));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->status.success());
}

TEST(RunToExit, ATimeLimitEndsAHungCommandAndTheHelpersOfItsSession) {
    // The helper keeps the output pipe open after its parent is gone: the run must not wait for it.
    auto o = shell_free("/bin/sh", {"-c", "sleep 60 & echo $!; sleep 60"});
    o.new_session = true;
    RunLimits limits;
    limits.time_limit = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto out = run_to_exit(o, {}, limits);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(out->end, RunEnd::TimedOut);
    EXPECT_EQ(out->status.signal, SIGKILL);
    auto helper = static_cast<std::uint32_t>(std::stoul(out->out));
    for (int i = 0; i < 100 && process_alive(helper); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(process_alive(helper));
}

TEST(RunToExit, TheCallerCanCancelARunWithoutTimeLimitAlsoWithoutPipes) {
    for (bool piped : {true, false}) {
        SCOPED_TRACE(piped ? "piped" : "no pipes");
        auto o = shell_free("/bin/sleep", {"60"});
        if (!piped) o.out = o.err = Stdio::null();
        std::atomic<bool> cancel{false};
        std::thread canceller([&] {
            std::this_thread::sleep_for(200ms);
            cancel = true;
        });
        RunLimits limits;
        limits.cancelled = [&] { return cancel.load(); };
        auto out = run_to_exit(o, {}, limits);
        canceller.join();
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(out->end, RunEnd::Cancelled);
        EXPECT_EQ(out->status.signal, SIGKILL);
    }
}

TEST(RunToExit, ACommandThatEndsWithinItsLimitsRunsToItsEnd) {
    auto o = shell_free("/bin/sh", {"-c", "sleep 0.2; echo done; exit 4"});
    RunLimits limits;
    limits.time_limit = 20s;
    limits.cancelled = [] { return false; };
    auto out = run_to_exit(o, {}, limits);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->end, RunEnd::Exited);
    EXPECT_EQ(out->out, "done\n");
    EXPECT_EQ(out->status, (ExitStatus{4, 0}));
}

TEST(RunToExit, KeepsOnlyTheFirstBytesOfAnEndlessOutputAndStillReadsItToTheEnd) {
    // 8 MiB on each stream, far more than a pipe holds: the child finishes only if both are drained.
    auto o = shell_free("/bin/sh", {"-c", "head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2; echo done >&2; exit 4"});
    RunLimits limits;
    limits.keep_per_stream = 1 << 20;
    auto out = run_to_exit(o, {}, limits);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out, std::string(1 << 20, '\0'));
    EXPECT_EQ(out->err, std::string(1 << 20, '\0'));
    EXPECT_EQ(out->status, (ExitStatus{4, 0}));
}

TEST(Spawn, WorkingFolderEnvironmentAndOwnSession) {
    TempDir dir;
    ::setenv("FENNOX_SPAWN_TEST", "inherited", 1);
    ::setenv("FENNOX_SPAWN_TEST_REMOVED", "inherited", 1);
    auto o = shell_free("/bin/sh", {"-c", "pwd; echo $FENNOX_SPAWN_TEST $ADDED ${FENNOX_SPAWN_TEST_REMOVED-removed}; "
                                          "ps -o sid= -p $$ | tr -d ' '; echo $$"});
    o.cwd = dir.path();
    o.env = {{"ADDED", "one"}, {"FENNOX_SPAWN_TEST", "replaced"}, {"ADDED", "two"}};
    o.env_remove = {"FENNOX_SPAWN_TEST_REMOVED"};
    o.new_session = true;
    auto out = run_to_exit(o);
    ASSERT_TRUE(out);
    std::istringstream lines(out->out);
    std::string cwd, env, sid, pid;
    std::getline(lines, cwd);
    std::getline(lines, env);
    std::getline(lines, sid);
    std::getline(lines, pid);
    EXPECT_EQ(fs::path(cwd), fs::canonical(dir.path()));
    EXPECT_EQ(env, "replaced two removed");
    EXPECT_EQ(sid, pid);
}

TEST(Spawn, FailuresNameTheStepAndTheSystemError) {
    TempDir dir;
    struct Case {
        SpawnOptions options;
        std::string message;
    };
    SpawnOptions missing_program;
    missing_program.program = dir.path() / "nope";
    SpawnOptions missing_cwd;
    missing_cwd.program = "/bin/true";
    missing_cwd.cwd = dir.path() / "gone";
    SpawnOptions not_executable;
    not_executable.program = dir.path() / "plain.txt";
    std::ofstream(dir.path() / "plain.txt") << "x";
    SpawnOptions bad_log;
    bad_log.program = "/bin/true";
    bad_log.out = Stdio::append_to(dir.path() / "no-dir" / "out.log");
    for (const Case& c : std::initializer_list<Case>{
             {missing_program, "starting " + (dir.path() / "nope").string() + ": No such file or directory (os error 2)"},
             {missing_cwd, "entering " + (dir.path() / "gone").string() + ": No such file or directory (os error 2)"},
             {not_executable, "starting " + (dir.path() / "plain.txt").string() + ": Permission denied (os error 13)"},
             {bad_log, "opening " + (dir.path() / "no-dir" / "out.log").string() +
                           ": No such file or directory (os error 2)"}}) {
        auto child = spawn(c.options);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().message(), c.message);
    }
}

TEST(Spawn, OutputIsAppendedToFiles) {
    TempDir dir;
    auto log = dir.path() / "out.log";
    std::ofstream(log) << "earlier\n";
    SpawnOptions o;
    o.program = "/bin/echo";
    o.args = {"later"};
    o.out = Stdio::append_to(log);
    auto child = spawn(o);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait());
    EXPECT_EQ(read_text(log), "earlier\nlater\n");

    // A dump is private from its first byte.
    auto dump = dir / "dump.sql";
    o.out = Stdio::append_to(dump, 0600);
    auto dumper = spawn(o);
    ASSERT_TRUE(dumper);
    ASSERT_TRUE(dumper->wait());
    EXPECT_EQ(fs::status(dump).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A service's log starts empty each run, the last run's kept as ".1"; a link in the log's place,
// one that leads nowhere included, is moved aside and never written through.
TEST(Spawn, AnOutputFileStartsAfreshBesideThePreviousOneAndNeverThroughALink) {
    TempDir dir;
    const fs::path log = dir / "error.log";
    const fs::path previous = dir / "error.log.1";
    std::ofstream(log) << "last run\n";
    ASSERT_TRUE(start_output_file(log));
    EXPECT_EQ(read_text(previous), "last run\n");
    EXPECT_EQ(read_text(log), "");

    const fs::path users = dir / "users-own";
    for (const bool target_exists : {true, false}) {
        SCOPED_TRACE(target_exists ? "a link to a file" : "a link that leads nowhere");
        fs::remove(log);
        fs::remove(users);
        if (target_exists) std::ofstream(users) << "the user's own\n";
        fs::create_symlink(users, log);
        ASSERT_TRUE(start_output_file(log));
        EXPECT_FALSE(fs::is_symlink(log));
        EXPECT_TRUE(fs::is_regular_file(log));
        EXPECT_EQ(fs::exists(users), target_exists);
        if (target_exists) {
            EXPECT_EQ(read_text(users), "the user's own\n");
        }
    }
}

// An empty log is where the last run's lines were just cut from (their tail is in ".1"): it stays
// as it is and ".1" keeps that tail; a file with lines joins the end of that tail. A link or a file
// with a second name, even when empty, is moved aside instead, never read or written through.
TEST(Spawn, AnEmptyOutputFileKeepsThePreviousOneInsteadOfReplacingIt) {
    TempDir dir;
    const fs::path log = dir / "php-cgi.stderr.log";
    const fs::path previous = dir / "php-cgi.stderr.log.1";
    const fs::path users = dir / "users-own";
    enum class Stands { EmptyFile, FileWithLines, LinkToEmptyFile, EmptyFileWithTwoNames };
    struct Case {
        const char* name;
        Stands stands;
        const char* previous_after;
    };
    for (const Case c : {Case{"an empty file", Stands::EmptyFile, "the older tail\n"},
                         Case{"a file with lines", Stands::FileWithLines, "the older tail\nlast run\n"},
                         Case{"a link to an empty file", Stands::LinkToEmptyFile, ""},
                         Case{"an empty file with a second name", Stands::EmptyFileWithTwoNames, ""}}) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        fs::remove(previous);
        fs::remove(users);
        std::ofstream(previous) << "the older tail\n";
        switch (c.stands) {
        case Stands::EmptyFile: std::ofstream{log}; break;
        case Stands::FileWithLines: std::ofstream(log) << "last run\n"; break;
        case Stands::LinkToEmptyFile:
            std::ofstream{users};
            fs::create_symlink(users, log);
            break;
        case Stands::EmptyFileWithTwoNames:
            std::ofstream{users};
            fs::create_hard_link(users, log);
            break;
        }
        ASSERT_TRUE(start_output_file(log));
        EXPECT_EQ(read_text(previous), c.previous_after);
        EXPECT_FALSE(fs::is_symlink(log));
        EXPECT_TRUE(fs::is_regular_file(log));
        EXPECT_EQ(fs::hard_link_count(log), 1u);
        EXPECT_EQ(read_text(log), "");
        std::ofstream(log, std::ios::app) << "this run\n";
        if (fs::exists(users)) {
            EXPECT_EQ(read_text(users), "");
        }
    }
}

// A site started after its log was cut still has the lines the cut kept.
TEST(Spawn, ALogCutBeforeAStartKeepsItsLastLines) {
    TempDir dir;
    const fs::path log = dir / "php-cgi.stderr.log";
    {
        std::ofstream out(log);
        for (int i = 1; i <= 2000; ++i) out << "notice line " << i << "\n";
        out << "FATAL last words\n";
    }
    const auto cut = cut_log_files(dir.path(), 4096, LogWriterRule{});
    ASSERT_EQ(cut.size(), 1u);
    ASSERT_EQ(cut[0].outcome, LogCut::Cut);
    ASSERT_TRUE(start_output_file(log));
    const std::string kept = read_text(dir / "php-cgi.stderr.log.1");
    EXPECT_TRUE(kept.ends_with("FATAL last words\n")) << kept.size() << " bytes kept";
}

// A restart right after a cut: the lines written between the two join the end of the ".1" the cut
// kept, which stays the same file and loses none of what the cut kept.
TEST(Spawn, LinesWrittenAfterACutJoinTheLinesItKept) {
    TempDir dir;
    const fs::path log = dir / "nginx-access.log";
    const fs::path previous = dir / "nginx-access.log.1";
    constexpr std::uint64_t kLimit = 4096;
    {
        std::ofstream out(log);
        for (int i = 1; i <= 2000; ++i) out << "padded line " << i << "\n";
    }
    ASSERT_EQ(cut_log_file(log, kLimit, LogWriterRule{}).outcome, LogCut::Cut);
    const std::string cut_kept = read_text(previous);
    struct stat cut_st {};
    ASSERT_EQ(::stat(previous.c_str(), &cut_st), 0);
    std::ofstream(log, std::ios::app) << "GET /after-the-cut 200\n";
    ASSERT_TRUE(start_output_file(log, kLimit));
    const std::string kept = read_text(previous);
    EXPECT_TRUE(kept.ends_with("padded line 2000\nGET /after-the-cut 200\n")) << kept.size() << " bytes kept";
    EXPECT_TRUE(kept == cut_kept + "GET /after-the-cut 200\n")
        << kept.size() << " bytes kept of the " << cut_kept.size() << " the cut kept and the 23 after it";
    EXPECT_LE(kept.size(), previous_log_bound(kLimit));
    EXPECT_GT(kept.size(), kLimit - 100);
    EXPECT_TRUE(kept.starts_with("padded line ")) << kept.substr(0, 40);
    struct stat st {};
    ASSERT_EQ(::stat(previous.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, cut_st.st_ino) << "the .1 the cut kept was written anew";
    EXPECT_EQ(fs::file_size(log), 0u);
}

// A site in daily use has a full ".1" beside each log. A start adds the last run's log to its end,
// in place: the ".1" stays the same file, keeps its first bytes and grows by the log's bytes alone,
// start after start, until the next log would take it past twice the limit. Only then is it written
// anew, with the last of the limit from a whole line, the whole last log at its end.
TEST(Spawn, AStartAddsTheLogToTheEndOfAFullPreviousOneUntilTwiceTheLimit) {
    TempDir dir;
    const fs::path log = dir / "php-cgi.stderr.log";
    const fs::path previous = dir / "php-cgi.stderr.log.1";
    auto inode_of = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_ino;
    };
    {
        // Exactly the limit, as the cut or a join left it: 64 bytes a line.
        std::ofstream out(previous);
        for (std::uint64_t i = 0; i < kLogSizeLimit / 64; ++i) out << fmt::format("{:<53}{:010}\n", "kept line", i);
    }
    ASSERT_EQ(fs::file_size(previous), kLogSizeLimit);
    const std::string first_line = read_text(previous).substr(0, 64);
    auto inode = inode_of(previous);
    bool written_anew = false;
    for (int run = 1; run <= 6 && !written_anew; ++run) {
        SCOPED_TRACE(fmt::format("run {}", run));
        // Some 900 KiB, less than the limit: a busy day's access log.
        std::string lines;
        for (int i = 0; lines.size() < 900 * 1024; ++i) lines += fmt::format("run {} request {:08}\n", run, i);
        std::ofstream(log) << lines;
        const auto before = fs::file_size(previous);
        ASSERT_TRUE(start_output_file(log));
        EXPECT_EQ(fs::file_size(log), 0u);
        const std::string kept = read_text(previous);
        EXPECT_TRUE(kept.ends_with(lines));
        if (before + lines.size() <= previous_log_bound(kLogSizeLimit)) {
            EXPECT_EQ(inode_of(previous), inode) << "the .1 was written anew";
            EXPECT_EQ(kept.size(), before + lines.size());
            EXPECT_TRUE(kept.starts_with(first_line)) << kept.substr(0, 64);
        } else {
            written_anew = true;
            EXPECT_LE(kept.size(), kLogSizeLimit);
            EXPECT_GT(kept.size(), kLogSizeLimit - 100);
            EXPECT_TRUE(kept.starts_with("run ")) << kept.substr(0, 40);
        }
    }
    EXPECT_TRUE(written_anew) << "the .1 grew past twice the limit";
}

// What a start does with the last run's log and the ".1" beside it. A plain log smaller than the
// limit joins the end of a plain ".1", in place while the two hold at most twice the limit, else in a
// ".1" written anew with at most the limit from a whole line; a ".1" whose last line has no end (an
// addition a kill cut short) gets one first, so the lines added stay whole; a log of the limit or
// more takes the place of ".1"; a ".1" that is a link or has a second name is never read or written
// through: the log takes its place by name, and the file it led to stays as it was.
TEST(Spawn, ALogSmallerThanTheLimitJoinsThePreviousOne) {
    TempDir dir;
    const fs::path log = dir / "php-cgi.stderr.log";
    const fs::path previous = dir / "php-cgi.stderr.log.1";
    const fs::path users = dir / "users-own";
    constexpr std::uint64_t kLimit = 100;
    // "old 1\n" ... or "new 1\n" ..., six bytes a line up to 9.
    auto lines = [](const char* word, int from, int to) {
        std::string out;
        for (int i = from; i <= to; ++i) out += fmt::format("{} {}\n", word, i % 10);
        return out;
    };
    const std::string at_limit = std::string(99, 'x') + "\n";
    const std::string past_limit = std::string(149, 'y') + "\n";
    enum class Previous { File, LinkToUsersFile, SecondNameOfUsersFile };
    struct Case {
        const char* name;
        std::string previous_before;
        Previous previous;
        std::string log_before;
        std::string previous_after;
        bool same_file;  // ".1" is the file it was, added to in place
    };
    const Case cases[] = {
        {"lines after a cut", lines("old", 1, 9), Previous::File, lines("new", 1, 3),
         lines("old", 1, 9) + lines("new", 1, 3), true},
        {"no previous file", "", Previous::File, lines("new", 1, 3), lines("new", 1, 3), false},
        // 90 + 18 bytes: past the limit, within twice it.
        {"joined past the limit", lines("old", 1, 15), Previous::File, lines("new", 1, 3),
         lines("old", 1, 15) + lines("new", 1, 3), true},
        // 182 + 18 bytes: twice the limit exactly.
        {"joined up to twice the limit", lines("old", 1, 27) + "a longer line of 20\n", Previous::File,
         lines("new", 1, 3), lines("old", 1, 27) + "a longer line of 20\n" + lines("new", 1, 3), true},
        // 186 + 18 bytes: the oldest 104 go, and the rest of the line they cut into.
        {"joined past twice the limit", lines("old", 1, 31), Previous::File, lines("new", 1, 3),
         lines("old", 19, 31) + lines("new", 1, 3), false},
        {"an addition a kill cut short", lines("old", 1, 3) + "new 1\nne", Previous::File, lines("new", 1, 3),
         lines("old", 1, 3) + "new 1\nne\n" + lines("new", 1, 3), true},
        {"an addition a kill cut short, past twice the limit", lines("old", 1, 30) + "new 1\nne", Previous::File,
         lines("new", 1, 3), lines("old", 19, 30) + "new 1\nne\n" + lines("new", 1, 3), false},
        {"an addition whose log a kill left", lines("old", 1, 3) + lines("new", 1, 3), Previous::File,
         lines("new", 1, 3), lines("old", 1, 3) + lines("new", 1, 3) + lines("new", 1, 3), true},
        {"a log at the limit", lines("old", 1, 9), Previous::File, at_limit, at_limit, false},
        {"a log past the limit", lines("old", 1, 9), Previous::File, past_limit, past_limit, false},
        {"a previous file that is a link", "the user's own\n", Previous::LinkToUsersFile, lines("new", 1, 3),
         lines("new", 1, 3), false},
        {"a previous file with a second name", "the user's own\n", Previous::SecondNameOfUsersFile,
         lines("new", 1, 3), lines("new", 1, 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& p : {log, previous, users}) fs::remove(p);
        switch (c.previous) {
        case Previous::File:
            if (!c.previous_before.empty()) std::ofstream(previous) << c.previous_before;
            break;
        case Previous::LinkToUsersFile:
            std::ofstream(users) << c.previous_before;
            fs::create_symlink(users, previous);
            break;
        case Previous::SecondNameOfUsersFile:
            std::ofstream(users) << c.previous_before;
            fs::create_hard_link(users, previous);
            break;
        }
        std::ofstream(log) << c.log_before;
        struct stat before {};
        const bool had_previous = ::lstat(previous.c_str(), &before) == 0;
        ASSERT_TRUE(start_output_file(log, kLimit));
        EXPECT_EQ(read_text(previous), c.previous_after);
        struct stat after {};
        ASSERT_EQ(::lstat(previous.c_str(), &after), 0);
        EXPECT_EQ(had_previous && after.st_ino == before.st_ino, c.same_file);
        EXPECT_FALSE(fs::is_symlink(previous));
        EXPECT_EQ(fs::hard_link_count(previous), 1u);
        EXPECT_FALSE(fs::is_symlink(log));
        EXPECT_EQ(fs::hard_link_count(log), 1u);
        EXPECT_EQ(read_text(log), "");
        if (c.previous != Previous::File) {
            EXPECT_EQ(read_text(users), c.previous_before);
        }
        // Nothing staged is left beside them.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
        std::ranges::sort(names);
        const std::vector<std::string> expected =
            c.previous == Previous::File ? std::vector<std::string>{"php-cgi.stderr.log", "php-cgi.stderr.log.1"}
                                         : std::vector<std::string>{"php-cgi.stderr.log", "php-cgi.stderr.log.1",
                                                                    "users-own"};
        EXPECT_EQ(names, expected);
    }
}

// A log this user may not write (one a root command left, say) cannot stay as the fresh log: it makes
// way, and what ".1" keeps stays there, with the log's lines after it, also when ".1" is one this
// user may not write either (it is written anew then).
TEST(Spawn, ALogWeMayNotWriteMakesWayWithoutReplacingThePreviousOne) {
    TempDir dir;
    const fs::path log = dir / "nginx-error.log";
    const fs::path previous = dir / "nginx-error.log.1";
    // Open to the ordinary user the child becomes when we are root.
    ::chmod(dir.path().c_str(), 0777);
    struct Case {
        const char* lines;
        mode_t previous_mode;
        const char* previous_after;
    };
    for (const Case& c : {Case{"", 0666, "the older tail\n"}, Case{"last run\n", 0666, "the older tail\nlast run\n"},
                          Case{"last run\n", 0444, "the older tail\nlast run\n"}}) {
        SCOPED_TRACE(fmt::format("{}, a .1 of mode {:o}", *c.lines ? "a log with lines" : "an empty log",
                                 c.previous_mode));
        fs::remove(log);
        std::ofstream(previous) << "the older tail\n";
        std::ofstream(log) << c.lines;
        ::chmod(log.c_str(), 0444);
        ::chmod(previous.c_str(), c.previous_mode);
        auto outcome = fennox::test_support::text_from_child(become_ordinary_user, [&]() -> std::string {
            auto started = start_output_file(log);
            if (!started) return started.error().message();
            const bool writable = ::access(log.c_str(), W_OK) == 0;
            return fmt::format("{} bytes, {}", fs::file_size(log), writable ? "writable" : "read-only");
        });
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, "0 bytes, writable");
        EXPECT_EQ(read_text(previous), c.previous_after);
    }
}

TEST(Spawn, InputIsReadFromAFileFromWhereTheCallerSays) {
    TempDir dir;
    auto file = dir.path() / "in.txt";
    std::ofstream(file) << "skip me\nthe rest\n";
    for (auto [offset, want] : std::initializer_list<std::pair<std::uint64_t, const char*>>{
             {0, "skip me\nthe rest\n"}, {8, "the rest\n"}, {100, ""}}) {
        SpawnOptions o;
        o.program = "/bin/cat";
        o.in = Stdio::read_from(file, offset);
        o.out = Stdio::pipe();
        auto run = run_to_exit(o);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->out, want) << offset;
    }
}

TEST(ChildProcess, DroppingARunningChildKillsItsGroup) {
    std::uint32_t pid = 0;
    {
        SpawnOptions o;
        o.program = "/bin/sleep";
        o.args = {"60"};
        o.new_session = true;
        auto child = spawn(o);
        ASSERT_TRUE(child);
        pid = child->pid();
        EXPECT_TRUE(child->group_alive());
    }
    EXPECT_FALSE(process_alive(pid));
}

TEST(ChildProcess, StatusOfASignalledChild) {
    SpawnOptions o;
    o.program = "/bin/sleep";
    o.args = {"60"};
    auto child = spawn(o);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->signal_group(SIGTERM), 0);
    auto status = child->wait_for(5s);
    ASSERT_TRUE(status && *status);
    EXPECT_EQ(**status, (ExitStatus{std::nullopt, SIGTERM}));
    EXPECT_EQ((*status)->describe(), "signal 15");
    // Once reaped, the id may belong to someone else: nothing is sent.
    EXPECT_EQ(child->signal_group(SIGTERM), ESRCH);
}

TEST(ChildProcess, ReleasedChildKeepsRunning) {
    SpawnOptions o;
    o.program = "/bin/sleep";
    o.args = {"60"};
    o.new_session = true;
    std::uint32_t pid = 0;
    {
        auto child = spawn(o);
        ASSERT_TRUE(child);
        pid = child->release();
    }
    EXPECT_TRUE(process_alive(pid));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

// A killed parent takes the children it waits for with it, and only those.
TEST(ChildProcess, AChildStartedToEndWithItsParentDiesWhenTheParentIsKilled) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        ::close(fds[0]);
        std::uint32_t pids[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            SpawnOptions o;
            o.program = "/bin/sleep";
            o.args = {"60"};
            o.new_session = true;
            o.end_with_parent = i == 0;
            auto child = spawn(o);
            if (child) pids[i] = child->release();
        }
        (void)!::write(fds[1], pids, sizeof pids);
        ::pause();
        ::_exit(0);
    }
    ::close(fds[1]);
    std::uint32_t pids[2] = {0, 0};
    ASSERT_EQ(::read(fds[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
    ::close(fds[0]);
    ASSERT_NE(pids[0], 0u);
    ASSERT_NE(pids[1], 0u);
    ::kill(middle, SIGKILL);
    ::waitpid(middle, nullptr, 0);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = !process_alive(pids[0]);
        if (!ended) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(process_alive(pids[1]));
    ::kill(static_cast<pid_t>(pids[1]), SIGKILL);
}

// A process group started to end with us ends, helpers included, when we are killed while we still
// hold it; one we let outlive us, or one started without it, runs on.
TEST(ChildProcess, AGroupStartedToEndWithUsEndsWhenWeAreKilledUnlessLetGo) {
    struct Case {
        const char* what;
        bool end_group_with_us;
        bool let_outlive;
        bool ends;
    };
    const Case cases[] = {
        {"held when we are killed", true, false, true},
        {"let outlive us first", true, true, false},
        {"started without it", false, false, false},
    };
    constexpr int n = std::size(cases);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        ::close(fds[0]);
        std::uint32_t pids[n] = {};
        // Kept until we are killed: dropping one would end its group anyway.
        auto* children = new std::vector<ChildProcess>();
        for (int i = 0; i < n; ++i) {
            SpawnOptions o;
            o.program = "/bin/sh";
            o.args = {"-c", "sleep 60 & exec sleep 60"};
            o.new_session = true;
            o.end_group_with_us = cases[i].end_group_with_us;
            auto child = spawn(o);
            if (!child) continue;
            pids[i] = child->pid();
            if (cases[i].let_outlive) child->let_outlive();
            children->push_back(std::move(*child));
        }
        (void)!::write(fds[1], pids, sizeof pids);
        ::pause();
        ::_exit(0);
    }
    ::close(fds[1]);
    std::uint32_t pids[n] = {};
    ASSERT_EQ(::read(fds[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
    ::close(fds[0]);
    // Both sleeps of every group run before the kill.
    for (int i = 0; i < n; ++i) {
        ASSERT_NE(pids[i], 0u) << cases[i].what;
        for (int t = 0; t < 100 && process_group_members(pids[i]).size() < 2; ++t) std::this_thread::sleep_for(20ms);
        ASSERT_EQ(process_group_members(pids[i]).size(), 2u) << cases[i].what;
    }
    ::kill(middle, SIGKILL);
    ::waitpid(middle, nullptr, 0);
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].what);
        bool gone = process_group_members(pids[i]).empty();
        for (int t = 0; t < 100 && cases[i].ends && !gone; ++t) {
            std::this_thread::sleep_for(20ms);
            gone = process_group_members(pids[i]).empty();
        }
        EXPECT_EQ(gone, cases[i].ends);
        ::kill(-static_cast<pid_t>(pids[i]), SIGKILL);
    }
}

namespace {

// The first child of `parent` once it leads a session of its own, waited for without a pause: none
// by the deadline.
pid_t first_child_in_own_session(pid_t parent) {
    const std::string children = fmt::format("/proc/{0}/task/{0}/children", parent);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    pid_t child = 0;
    while (child <= 0 && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(children);
        in >> child;
    }
    while (child > 0 && std::chrono::steady_clock::now() < deadline) {
        const auto stat = process_stat(static_cast<std::uint32_t>(child));
        if (!stat || stat->sid == child) return child;
    }
    return 0;
}

}  // namespace

// A kill of our whole process group the instant the child has left it, before its guard could
// stand, leaves nothing of a group that was to end with us: the child runs nothing before the guard
// stands outside our group, and ends should we end first. Several rounds, since the kill falls at
// another point of the start each time.
TEST(ChildProcess, AGroupToEndWithUsOutlivesNoKillOfOurWholeGroupDuringItsStart) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const pid_t middle = ::fork();
        ASSERT_GE(middle, 0);
        if (middle == 0) {
            // A command run by a terminal or by `setsid`: its group is its own.
            ::setpgid(0, 0);
            SpawnOptions o;
            o.program = "/bin/sh";
            o.args = {"-c", "sleep 60 & exec sleep 60"};
            o.new_session = true;
            o.end_group_with_us = true;
            auto child = spawn(o);
            for (;;) ::pause();  // killed with its group
        }
        ::setpgid(middle, middle);
        const pid_t child = first_child_in_own_session(middle);
        ::kill(-middle, SIGKILL);
        ::waitpid(middle, nullptr, 0);
        ASSERT_GT(child, 0) << "the child never appeared";
        const auto group = static_cast<std::uint32_t>(child);
        bool gone = false;
        for (int t = 0; t < 250 && !gone; ++t) {
            gone = !process_alive(group) && !process_group_alive(group);
            if (!gone) std::this_thread::sleep_for(20ms);
        }
        if (!gone) ::kill(-child, SIGKILL);
        ASSERT_TRUE(gone) << "the group of " << child << " outlived us";
    }
}

// A service's pid file must exist as soon as the service does: a starter killed right after the
// fork leaves no service that the next command cannot find.
// Whatever stands at the pid file's place (a link, a file that has another name elsewhere) is
// replaced by the new file, never written through; a folder swapped for a link is refused.
TEST(Spawn, TheChildWritesItsOwnPidFileBeforeTheProgramRunsAndNeverThroughALink) {
    TempDir tmp;
    auto options = shell_free("/bin/sleep", {"30"});
    options.new_session = true;
    const fs::path elsewhere = tmp.path() / "elsewhere";
    const fs::path shared = tmp.path() / "shared";
    const fs::path linked_dir = tmp.path() / "linked-run";
    fs::create_directories(tmp.path() / "run");
    fs::create_symlink(tmp.path() / "run", linked_dir);
    std::ofstream(elsewhere) << "keep";
    std::ofstream(shared) << "keep";
    fs::create_symlink(elsewhere, tmp.path() / "linked.pid");
    fs::create_hard_link(shared, tmp.path() / "hard.pid");
    for (const char* name : {"service.pid", "linked.pid", "hard.pid"}) {
        SCOPED_TRACE(name);
        options.pid_file = tmp.path() / name;
        auto child = spawn(options);
        ASSERT_TRUE(child) << child.error().message();
        EXPECT_FALSE(fs::is_symlink(options.pid_file));
        EXPECT_EQ(read_file(options.pid_file).value_or(""), std::to_string(child->pid()));
    }
    EXPECT_EQ(read_file(elsewhere).value_or(""), "keep");
    EXPECT_EQ(read_file(shared).value_or(""), "keep");

    options.pid_file = linked_dir / "service.pid";
    auto refused = spawn(options);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("writing " + options.pid_file.string()), std::string::npos)
        << refused.error().message();
    EXPECT_TRUE(fs::is_empty(tmp.path() / "run"));
    // No temporary file is left beside the pid files.
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

// A child that may gain no privileges runs a program file that carries a capability (as a site's
// web server runs the runtime cache's nginx once it was granted the privileged ports for the front
// proxy) without taking it, and stays visible to its own user; without the flag it takes the
// capability and the kernel hides its program from that user. Needs root, for the grant and for
// the ordinary user who starts the program.
TEST(Spawn, AChildThatMayGainNoPrivilegesTakesNoCapabilityOnExecAndStaysVisible) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path capable = dir / "capable-sleep";
    fs::copy_file(fs::canonical("/bin/sleep"), capable);
    fs::permissions(capable, fs::perms(0755));
    const auto setcap = find_on_path("setcap", "/usr/sbin:/sbin:/usr/bin:/bin");
    if (!setcap) GTEST_SKIP() << "no setcap here";
    auto granted = run_to_exit(shell_free(*setcap, {"cap_net_bind_service=ep", capable.string()}));
    if (!granted || !granted->status.success()) GTEST_SKIP() << "no file capabilities here";
    auto seen = fennox::test_support::text_from_child(become_ordinary_user, [&]() -> std::string {
        std::string out;
        for (bool no_new_privileges : {false, true}) {
            auto options = shell_free(capable, {"30"});
            options.out = Stdio::null();
            options.err = Stdio::null();
            options.new_session = true;
            options.no_new_privileges = no_new_privileges;
            auto child = spawn(options);
            if (!child) return child.error().message();
            const std::uint32_t pid = child->pid();
            // Until the exec the child is a copy of us.
            for (int i = 0; i < 500 && process_command_line(pid) != capable.string() + " 30"; ++i) {
                std::this_thread::sleep_for(10ms);
            }
            const std::string status = read_file(fmt::format("/proc/{}/status", pid)).value_or("");
            const bool gains = status.find("\nNoNewPrivs:\t1\n") == std::string::npos;
            const bool capable = status.find("\nCapEff:\t0000000000000000\n") == std::string::npos;
            out += fmt::format("{}: {}, {}, {}\n",
                               no_new_privileges ? "gaining nothing" : "gaining what the file grants", gains ? "may gain" : "no new privileges", capable ? "a capability" : "no capability",
                               process_exe(pid) ? "visible" : process_hidden(pid) ? "hidden" : "gone");
        }
        return out;
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen,
              "gaining what the file grants: may gain, a capability, hidden\n"
              "gaining nothing: no new privileges, no capability, visible\n");
}
