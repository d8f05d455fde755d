/*
 * Checks how progress events become text and when they are passed on. A ProgressHub hands each
 * event to its one sink; the console sink either redraws a status line on a terminal or writes
 * plain lines to a file or pipe. DownloadProgress sits in front of the hub and thins out byte
 * counts. The terminal form is tested on a pseudo-terminal in a child process, and the throttle on
 * a clock that the test moves by hand.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "app/console_progress.hpp"
#include "app/download_progress.hpp"
#include "app/progress.hpp"
#include "app/tests/in_child.hpp"

using namespace fennox;
using namespace std::chrono_literals;

namespace {

std::string pad(std::string text, std::size_t code_points) {
    return text + std::string(62 - code_points, ' ');
}

// The controlling side of the pseudo-terminal that on_a_terminal put in place.
int terminal_master = -1;

// Puts a fresh pseudo-terminal, in raw mode (no line-end translation), in place of `fd`.
bool on_a_terminal(int fd) {
    // The order is fixed: the other side can't be opened until the master has been granted and
    // unlocked. O_NOCTTY keeps it from becoming the controlling terminal of this process.
    terminal_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal_master < 0 || ::grantpt(terminal_master) != 0 || ::unlockpt(terminal_master) != 0) return false;
    const char* name = ::ptsname(terminal_master);
    if (name == nullptr) return false;
    const int follower = ::open(name, O_RDWR | O_NOCTTY);
    if (follower < 0) return false;
    termios raw{};
    if (::tcgetattr(follower, &raw) != 0) return false;
    ::cfmakeraw(&raw);
    // Without raw mode the terminal would turn each "\n" into "\r\n" and the exact comparison
    // would fail.
    if (::tcsetattr(follower, TCSANOW, &raw) != 0) return false;
    return ::dup2(follower, fd) == fd;
}

// Everything written to the pseudo-terminal so far.
std::string read_terminal() {
    std::string text;
    char buf[512];
    // There is no end of file to wait for while the other side is open, so 200 ms without new
    // bytes counts as the end.
    for (;;) {
        pollfd ready{terminal_master, POLLIN, 0};
        if (::poll(&ready, 1, 200) != 1) break;
        const ssize_t n = ::read(terminal_master, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

TEST(ConsoleProgress, LinesAreExact) {
    struct Case {
        ProgressEvent event;
        std::string expected;
    };
    // A percentage takes the place of the ellipsis, and a done event shows neither, even with 99
    // set, but ends in a line break. Each bad character becomes one question mark: the two bytes
    // c2 9b are a single control character and give one, and so does the invalid byte ff.
    const std::vector<Case> cases = {
        {{"Starting", "blog", std::nullopt, false}, "\r" + pad("  Starting blog\u2026", 16)},
        {{"Downloading", "archive", 42, false}, "\r" + pad("  Downloading archive 42%", 25)},
        {{"Starting", "", std::nullopt, false}, "\r" + pad("  Starting\u2026", 11)},
        {{"Downloading", "", 7, false}, "\r" + pad("  Downloading 7%", 16)},
        {{"Now running", "PHP 8.3", 99, true}, "\r" + pad("  Now running PHP 8.3", 21) + "\n"},
        {{"Stopping", "caf\u00e9", std::nullopt, true}, "\r" + pad("  Stopping caf\u00e9", 15) + "\n"},
        // Control characters cannot reach the terminal.
        {{"Starting", "a\x1b[2Jb\r\n", std::nullopt, false}, "\r" + pad("  Starting a?[2Jb??\u2026", 20)},
        {{"Starting", "x\xc2\x9by", std::nullopt, false}, "\r" + pad("  Starting x?y\u2026", 15)},
        {{"Starting", "bad\xff", std::nullopt, false}, "\r" + pad("  Starting bad?\u2026", 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event.detail);
        EXPECT_EQ(format_progress(c.event), c.expected);
    }
    // Eleven characters and 70 more are past 62, so there is no padding, and the name is not cut
    // either.
    std::string long_name(70, 'x');
    EXPECT_EQ(format_progress({"Starting", long_name, std::nullopt, true}), "\r  Starting " + long_name + "\n");
}

TEST(ProgressHub, DeliversToTheOneInstalledSinkOrDrops) {
    ProgressHub hub;
    hub.begin("Starting", "blog");  // no sink: nothing happens
    std::vector<ProgressEvent> first, second;
    hub.set_sink([&](ProgressEvent e) { first.push_back(std::move(e)); });
    // The second sink replaces the first, which must then receive nothing.
    hub.set_sink([&](ProgressEvent e) { second.push_back(std::move(e)); });
    hub.begin("Starting", "blog");
    hub.done("Now running", "blog");
    hub.report({"Downloading", "x", 5, false});
    EXPECT_TRUE(first.empty());
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0], (ProgressEvent{"Starting", "blog", std::nullopt, false}));
    EXPECT_EQ(second[1], (ProgressEvent{"Now running", "blog", std::nullopt, true}));
    EXPECT_EQ(second[2], (ProgressEvent{"Downloading", "x", 5, false}));
}

// A file or a pipe keeps every byte: what a terminal redraws in place would pile up there.
TEST(ConsoleProgress, OffATerminalEachStepIsOnePlainLine) {
    struct Case {
        std::string what;
        std::vector<ProgressEvent> events;
        std::string text;
    };
    std::vector<ProgressEvent> switch_php = {{"Switching to PHP", "8.3.30", std::nullopt, false}};
    // Steps of 7 from 0 to 98 give 15 events that differ only in percent, and they must come out
    // as one line.
    for (int p = 0; p <= 100; p += 7) {
        switch_php.push_back({"Downloading", "PHP 8.3.30", static_cast<std::uint8_t>(p), false});
    }
    switch_php.push_back({"Downloaded", "PHP 8.3.30", std::nullopt, true});
    switch_php.push_back({"Stopping", "blog", std::nullopt, false});
    switch_php.push_back({"Applying PHP", "8.3.30", std::nullopt, false});
    switch_php.push_back({"Now running", "PHP 8.3.30", std::nullopt, true});
    const std::vector<Case> cases = {
        {"a switch with a download",
         switch_php,
         "  Switching to PHP 8.3.30\u2026\n  Downloading PHP 8.3.30\u2026\n  Downloaded PHP 8.3.30\n"
         "  Stopping blog\u2026\n  Applying PHP 8.3.30\u2026\n  Now running PHP 8.3.30\n"},
        {"a download of unknown size ticks without a percentage",
         {{"Downloading", "x", std::nullopt, false},
          {"Downloading", "x", std::nullopt, false},
          {"Downloading", "x", std::nullopt, false},
          {"Downloaded", "x", std::nullopt, true}},
         "  Downloading x\u2026\n  Downloaded x\n"},
        {"the same step again after another one is a new line",
         {{"Downloading", "x", 5, false},
          {"Downloaded", "x", std::nullopt, true},
          {"Downloading", "x", 0, false},
          {"Downloading", "x", 50, false}},
         "  Downloading x\u2026\n  Downloaded x\n  Downloading x\u2026\n"},
        {"no detail, and control characters",
         {{"Starting", "", std::nullopt, false}, {"Starting", "a\x1b[2Jb\r\n", std::nullopt, false}},
         "  Starting\u2026\n  Starting a?[2Jb??\u2026\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // It remembers the last step in order to leave out repeats, so each case needs a new one.
        PlainProgress plain;
        std::string text;
        for (const auto& event : c.events) text += plain.text(event);
        EXPECT_EQ(text, c.text);
    }
}

// Standard error here is a file (the test's capture, or what ctest reads): plain lines, nothing left
// open for end_progress_line to close.
TEST(ProgressHub, ConsoleWritesToStandardErrorOnly) {
    ProgressHub hub;
    // Installing the console twice must not double the lines.
    hub.use_console();
    hub.use_console();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    hub.begin("Starting", "blog");
    hub.report({"Downloading", "PHP 8.2.36", 40, false});
    hub.report({"Downloading", "PHP 8.2.36", 80, false});
    end_progress_line();
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "  Starting blog\u2026\n  Downloading PHP 8.2.36\u2026\n");
}

// On a terminal the status line is redrawn in place, and closed once before other text.
TEST(ConsoleProgress, OnATerminalAnOpenStatusLineIsClosedOnceBeforeOtherText) {
    // Standard error is replaced in a child, so the test program keeps its own. An empty result
    // here means that no terminal could be set up, and the test is skipped.
    auto text = test_support::text_from_child(
        [] { return on_a_terminal(STDERR_FILENO); },
        [] {
            // Nothing is open yet, so this writes nothing. Of the two calls after the download
            // line the first writes the "\n" and the second nothing; the done line closes itself,
            // so the last call adds nothing either.
            end_progress_line();
            print_progress({"Starting", "blog", std::nullopt, false});
            print_progress({"Downloading", "PHP 8.2.36", 40, false});
            end_progress_line();
            end_progress_line();
            print_progress({"Downloaded", "PHP 8.2.36", std::nullopt, true});
            end_progress_line();
            // The master side was opened in this child, so it has to be read here too.
            return read_terminal();
        });
    if (!text) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    EXPECT_EQ(*text, "\r" + pad("  Starting blog\u2026", 16) + "\r" + pad("  Downloading PHP 8.2.36 40%", 28) + "\n" +
                         "\r" + pad("  Downloaded PHP 8.2.36", 23) + "\n");
}

TEST(DownloadProgress, ThrottlesByPercentAndTime) {
    ProgressHub hub;
    std::vector<ProgressEvent> got;
    hub.set_sink([&](ProgressEvent e) { got.push_back(std::move(e)); });
    auto t = std::chrono::steady_clock::time_point(10s);
    // The clock returns t by reference, so changing t moves the time without any waiting.
    DownloadProgress dl(hub, "PHP 8.3", [&] { return t; });

    dl.report(0, 1000);  // first report passes at once
    dl.report(5, 1000);  // within 100 ms
    t += 100ms;
    dl.report(5, 1000);  // still 0 %
    // A report passes when its percentage has changed and 100 ms have gone by since the last one
    // that passed. This one passes at the same instant at which the line above was dropped, so a
    // dropped report does not restart the wait.
    dl.report(10, 1000);  // 1 % after 100 ms
    dl.report(20, 1000);  // 2 %, but within 100 ms of the last report
    t += 150ms;
    dl.report(5000, 1000);  // more than the total: 100 %
    std::vector<std::optional<std::uint8_t>> percents;
    for (const auto& e : got) {
        EXPECT_EQ(e.name, "Downloading");
        EXPECT_EQ(e.detail, "PHP 8.3");
        EXPECT_FALSE(e.done);
        percents.push_back(e.percent);
    }
    EXPECT_EQ(percents, (std::vector<std::optional<std::uint8_t>>{0, 1, 100}));
}

TEST(DownloadProgress, UnknownOrZeroTotalReportsWithoutPercentEvery100ms) {
    ProgressHub hub;
    std::vector<ProgressEvent> got;
    hub.set_sink([&](ProgressEvent e) { got.push_back(std::move(e)); });
    auto t = std::chrono::steady_clock::time_point(10s);
    DownloadProgress dl(hub, "x", [&] { return t; });
    dl.report(1, std::nullopt);
    dl.report(2, std::nullopt);
    t += 99ms;
    // A total of zero is treated as unknown, so no percentage is worked out. At 99 ms this one is
    // dropped, and the next passes at exactly 100 ms.
    dl.report(3, 0);
    t += 1ms;
    dl.report(4, 0);
    t -= 50ms;  // a clock that goes back counts as no time passed
    dl.report(5, std::nullopt);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].percent.has_value());
    EXPECT_FALSE(got[1].percent.has_value());
}
