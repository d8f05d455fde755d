/*
 * Checks which log lines a filter lets through, and what init_logging leaves on disk. The filter
 * tests are a table of text, level and target. The logging tests set or clear FENNOX_LOG, hold the
 * guard from init_logging while they log, let it go, and then read the day's file in a temporary
 * folder. The later ones put a file or a link in the way and check that the other file stays as it
 * was.
 */
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <gtest/gtest.h>

#include "app/log.hpp"
#include "app/log_filter.hpp"
#include "app/logging.hpp"
#include "app/tests/in_child.hpp"
#include "app/tests/temp_dir.hpp"
#include "platform/fd.hpp"

using namespace fennox;
namespace fs = std::filesystem;

namespace {

std::string today_utc() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    // Ten characters and the terminating zero fit in the 16 bytes. The day is taken in UTC like
    // the log's file name; local time would look for another file near midnight.
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

}  // namespace

TEST(LogFilter, ParsesLevelsAndTargets) {
    using log::Level;
    struct Case {
        const char* text;
        Level level;
        const char* target;
        bool allowed;
    };
    // A bare level sets the default, and target=level overrides it for that target and its `::`
    // children. With "info,fennox_supervisor=debug", Debug passes for fennox_supervisor, but
    // fennox_store::migrations falls under info and loses it. Targets match by whole segments:
    // fennox_store=trace does not reach fennox_storex, which is left with a default that passes
    // Error but not Info.
    const std::vector<Case> cases = {
        {"debug", Level::Debug, "fennox_supervisor", true},
        {"debug", Level::Trace, "fennox_supervisor", false},
        {"warn", Level::Info, "x", false},
        {"WARN", Level::Warn, "x", true},
        {"info,fennox_supervisor=debug", Level::Debug, "fennox_supervisor", true},
        {"info,fennox_supervisor=debug", Level::Debug, "fennox_store::migrations", false},
        {"fennox_store=trace", Level::Trace, "fennox_store::migrations", true},
        {"fennox_store=trace", Level::Info, "fennox_storex", false},
        {"fennox_store=trace", Level::Error, "other", true},
        {"off", Level::Error, "x", false},
        {"debug,fennox_store=off", Level::Error, "fennox_store::migrations", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto f = log::LogFilter::parse(c.text);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->allows(c.level, c.target), c.allowed) << c.target;
    }
    // One bad part refuses the whole filter, such as a second equal sign, an unknown level or a
    // space in a target.
    for (const char* bad : {"", "a=b=c", "x=loud", "fennox store=info"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(log::LogFilter::parse(bad).has_value());
    }
    auto def = log::LogFilter::info_default();
    EXPECT_TRUE(def.allows(log::Level::Info, "x"));
    EXPECT_FALSE(def.allows(log::Level::Debug, "x"));
}

TEST(Logging, WritesTheUtcDailyFileAndNothingToStdout) {
    test_support::TempDir tmp;
    ::testing::internal::CaptureStdout();
    {
        unsetenv("FENNOX_LOG");
        log::info("fennox_test", "before set-up goes nowhere");
        // Lines reach the file from this call until the guard is destroyed at the end of the
        // block; the lines logged before and after that must leave no trace.
        auto guard = init_logging(tmp / "logs");
        ASSERT_TRUE(guard) << guard.error().message();
        log::info("fennox_store::migrations", "applied migration", {{"version", "3"}});
        log::debug("fennox_supervisor", "hidden at info");
        log::warn("fennox_app::ops", "a warning");
    }
    log::info("fennox_test", "after the guard is gone");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    auto file = tmp / "logs" / ("fennox.log." + today_utc());
    auto text = platform::read_file(file);
    ASSERT_TRUE(text) << file;
    // Target, message and then the fields as name=value close the line; what stands before the
    // target is left open.
    EXPECT_NE(text->find("fennox_store::migrations: applied migration version=3\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("warn"), std::string::npos);
    EXPECT_EQ(text->find("hidden at info"), std::string::npos);
    EXPECT_EQ(text->find("before set-up"), std::string::npos);
    EXPECT_EQ(text->find("after the guard"), std::string::npos);
    EXPECT_EQ(text->find('\x1b'), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "logs"), fs::directory_iterator{}), 1);
}

TEST(Logging, HonoursFennoxLogAndAppends) {
    test_support::TempDir tmp;
    // Both rounds share one file that is read after the second, so the first round's lines prove
    // that a new set-up appends. The second value is no valid filter: set-up still succeeds and
    // uses info, which hides the debug line and keeps the other.
    for (const char* filter : {"debug", "not a filter!"}) {
        setenv("FENNOX_LOG", filter, 1);
        auto guard = init_logging(tmp / "logs");
        ASSERT_TRUE(guard);
        log::debug("fennox_supervisor", std::string("debug line under ") + filter);
        log::info("fennox_supervisor", std::string("info line under ") + filter);
    }
    unsetenv("FENNOX_LOG");
    auto text = platform::read_file(tmp / "logs" / ("fennox.log." + today_utc())).value_or("");
    EXPECT_NE(text.find("debug line under debug"), std::string::npos);
    EXPECT_NE(text.find("info line under debug"), std::string::npos);
    EXPECT_EQ(text.find("debug line under not a filter!"), std::string::npos);
    EXPECT_NE(text.find("info line under not a filter!"), std::string::npos);
}

TEST(Logging, UnusableFolderIsAnErrorAndCreatesNothing) {
    test_support::TempDir tmp;
    std::ofstream(tmp / "logs") << "file in the way";
    auto guard = init_logging(tmp / "logs");
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error().message().rfind("io error: ", 0), 0u);
    EXPECT_TRUE(fs::is_regular_file(tmp / "logs"));
}

// Today's file may have been replaced by a link to a file of the user's, or be a second name of
// one: the log writes a file of its own, and the user's file keeps what it held.
TEST(Logging, NeverWritesThroughALinkOrASecondName) {
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        test_support::TempDir tmp;
        fs::create_directories(tmp / "logs");
        std::ofstream(tmp / "victim.txt") << "the user's\n";
        const fs::path file = tmp / "logs" / ("fennox.log." + today_utc());
        if (hard) fs::create_hard_link(tmp / "victim.txt", file);
        else fs::create_symlink(tmp / "victim.txt", file);
        unsetenv("FENNOX_LOG");
        {
            auto guard = init_logging(tmp / "logs");
            ASSERT_TRUE(guard) << guard.error().message();
            log::info("fennox_test", "a line of the log");
        }
        // is_symlink is false for a hard link in any case, so in that round the unchanged content
        // is the check that counts.
        EXPECT_EQ(platform::read_file(tmp / "victim.txt").value_or(""), "the user's\n");
        EXPECT_FALSE(fs::is_symlink(file));
        EXPECT_NE(platform::read_file(file).value_or("").find("a line of the log"), std::string::npos);
    }
}

// A second name that cannot be removed (the logs folder is read-only to us) leaves fennox without a
// log rather than writing into the other file.
TEST(Logging, ASecondNameThatCannotBeRemovedIsNeverWrittenThrough) {
    test_support::TempDir tmp;
    fs::create_directories(tmp / "logs");
    std::ofstream(tmp / "victim.txt") << "the user's\n";
    fs::create_hard_link(tmp / "victim.txt", tmp / "logs" / ("fennox.log." + today_utc()));
    // Open to the ordinary user the child becomes when we are root; only the folder is closed.
    ::chmod(tmp.path().c_str(), 0755);
    ::chmod((tmp / "victim.txt").c_str(), 0666);
    ::chmod((tmp / "logs").c_str(), 0555);
    // Root would ignore the folder's mode, so the attempt is made as an ordinary user, in a child
    // whose change of user does not touch this process. The mode 0666 lets that user write to the
    // file, so writing through the second name would work if it were tried.
    auto outcome = test_support::text_from_child(test_support::become_ordinary_user, [&]() -> std::string {
        unsetenv("FENNOX_LOG");
        auto guard = init_logging(tmp / "logs");
        if (guard) log::info("fennox_test", "a line of the log");
        return guard ? "opened" : guard.error().message();
    });
    ::chmod((tmp / "logs").c_str(), 0755);
    // The folder is writable again before this check can leave the test early, so its entries can
    // still be deleted afterwards.
    ASSERT_TRUE(outcome);
    EXPECT_NE(*outcome, "opened");
    EXPECT_EQ(platform::read_file(tmp / "victim.txt").value_or(""), "the user's\n");
}
