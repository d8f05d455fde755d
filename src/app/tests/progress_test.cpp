#include <gtest/gtest.h>
#include <mutex>

#include "app/console_progress.hpp"
#include "app/download_progress.hpp"
#include "app/progress.hpp"

using namespace fennox;
using namespace std::chrono_literals;

namespace {

std::string pad(std::string text, std::size_t code_points) {
    return text + std::string(62 - code_points, ' ');
}

}  // namespace

TEST(ConsoleProgress, LinesAreExact) {
    struct Case {
        ProgressEvent event;
        std::string expected;
    };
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
    std::string long_name(70, 'x');
    EXPECT_EQ(format_progress({"Starting", long_name, std::nullopt, true}), "\r  Starting " + long_name + "\n");
}

TEST(ProgressHub, DeliversToTheOneInstalledSinkOrDrops) {
    ProgressHub hub;
    hub.begin("Starting", "blog");  // no sink: nothing happens
    std::vector<ProgressEvent> first, second;
    hub.set_sink([&](ProgressEvent e) { first.push_back(std::move(e)); });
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

TEST(ProgressHub, ConsoleWritesToStandardErrorOnly) {
    ProgressHub hub;
    hub.use_console();
    hub.use_console();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    hub.begin("Starting", "blog");
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "\r" + pad("  Starting blog\u2026", 16));
}

TEST(ConsoleProgress, AnOpenStatusLineIsClosedOnceBeforeOtherText) {
    ::testing::internal::CaptureStderr();
    end_progress_line();
    (void)::testing::internal::GetCapturedStderr();

    ::testing::internal::CaptureStderr();
    print_progress({"Starting", "blog", std::nullopt, false});
    end_progress_line();
    end_progress_line();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\r" + pad("  Starting blog\u2026", 16) + "\n");

    ::testing::internal::CaptureStderr();
    print_progress({"Downloaded", "PHP 8.2.36", std::nullopt, true});
    end_progress_line();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\r" + pad("  Downloaded PHP 8.2.36", 23) + "\n");
}

TEST(DownloadProgress, ThrottlesByPercentAndTime) {
    ProgressHub hub;
    std::vector<ProgressEvent> got;
    hub.set_sink([&](ProgressEvent e) { got.push_back(std::move(e)); });
    auto t = std::chrono::steady_clock::time_point(10s);
    DownloadProgress dl(hub, "PHP 8.3", [&] { return t; });

    dl.report(0, 1000);  // first report passes at once
    dl.report(5, 1000);  // within 100 ms
    t += 100ms;
    dl.report(5, 1000);  // still 0 %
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
    dl.report(3, 0);
    t += 1ms;
    dl.report(4, 0);
    t -= 50ms;  // a clock that goes back counts as no time passed
    dl.report(5, std::nullopt);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].percent.has_value());
    EXPECT_FALSE(got[1].percent.has_value());
}
