// The texts the program prints, built without running it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/error_report.hpp"
#include "cli/output.hpp"
#include "cli/read_only.hpp"
#include "cli/result_lines.hpp"

namespace fennox::cli {
namespace {

using ::testing::HasSubstr;

// A single cause is printed without a number, indented by four blanks; two or more are numbered
// from 0. Further lines of a cause are indented to where its text starts: four blanks for a single
// cause, seven for a numbered one.
TEST(ErrorReport, CausesFollowTheMessage) {
    struct Case {
        ops::RunError error;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"no site named 'x'", {}}, "Error: no site named 'x'\n"},
        {{"sqlite error: disk I/O error", {"disk I/O error"}},
         "Error: sqlite error: disk I/O error\n\nCaused by:\n    disk I/O error\n"},
        {{"top", {"middle", "bottom"}}, "Error: top\n\nCaused by:\n    0: middle\n    1: bottom\n"},
        {{"top", {"first\nsecond", "a\nb"}}, "Error: top\n\nCaused by:\n    0: first\n       second\n    1: a\n       b\n"},
        {{"top", {"one\ntwo"}}, "Error: top\n\nCaused by:\n    one\n    two\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_run_error(c.error), c.text);

    // Eleven causes are the fewest that reach index 10. Numbers are right-aligned to five columns,
    // so "10" takes one blank less than "9" and the texts stay in line.
    std::vector<std::string> eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back("c");
    EXPECT_TRUE(render_run_error({"top", eleven}).ends_with("    9: c\n   10: c\n"));
}

// The heading counts the whole list, not the lines shown: a limit of 2 still says 3 versions, and
// a limit of 0 leaves the heading alone. A limit beyond the list, up to SIZE_MAX, shows
// everything.
TEST(ResultLines, VersionsHonourTheLimit) {
    const std::vector<std::string> list{"6.8.2", "6.8.1", "6.7"};
    EXPECT_EQ(version_lines(list, 0), "3 versions; newest first:\n");
    EXPECT_EQ(version_lines(list, 2), "3 versions; newest first:\n  6.8.2\n  6.8.1\n");
    EXPECT_EQ(version_lines(list, SIZE_MAX), "3 versions; newest first:\n  6.8.2\n  6.8.1\n  6.7\n");
    EXPECT_EQ(version_lines({}, 20), "0 versions; newest first:\n");
    EXPECT_EQ(version_lines({"6.8.2"}, 20), "1 version; newest first:\n  6.8.2\n");
}

// The flag tells whether the folders were deleted. It selects "removed" and "reclaimed" over
// "orphaned" and "reclaimable", and drops the hint to use --yes. With nothing found, both give the
// same line.
TEST(ResultLines, PruneReport) {
    EXPECT_EQ(prune_lines({}, false), "nothing left behind\n");
    EXPECT_EQ(prune_lines({}, true), "nothing left behind\n");
    // 1536 bytes are 1.5 times 1024, hence 1.5 KB. Sizes are right-aligned in eight columns after
    // the label.
    const std::vector<ops::Leftover> one = {{"/d/sites/old", "site", 1536, {}}};
    EXPECT_EQ(prune_lines(one, false),
              "orphaned   1.5 KB  /d/sites/old\n"
              "reclaimable: 1.5 KB in 1 item\n"
              "re-run with --yes to delete\n");
    // 1023 is the last size shown in bytes. The total is summed from the bytes and not from the
    // printed sizes: 1023 + 1 = 1024, which is 1.0 KB.
    const std::vector<ops::Leftover> two = {{"/d/sites/old", "site", 1023, {}}, {"/d/ca/sites/x.local", "certificate", 1, {}}};
    EXPECT_EQ(prune_lines(two, true),
              "removed   1023 B  /d/sites/old\n"
              "removed      1 B  /d/ca/sites/x.local\n"
              "reclaimed 1.0 KB in 2 items\n");
    // A folder that services still run from is listed as in use, left out of the total, and the
    // last line says how to end what keeps it: never "nothing left behind" after it.
    ops::Leftover in_use{"/d/sites/live", "site", 2048, {}, {{"mariadb", 41}, {"php", 42}}};
    // Only the 1023 bytes of the removed folder are in the total; the 2048 bytes in use are not.
    // The numbers after `kill` are the process ids of the services named in brackets.
    EXPECT_EQ(prune_lines({in_use, two[0]}, true),
              "in use   2.0 KB  /d/sites/live (running: mariadb, php)\n"
              "removed   1023 B  /d/sites/old\n"
              "reclaimed 1023 B in 1 item\n"
              "kept 1 folder in use: no site owns it, yet services run from it; end them with `kill 41 42`, then "
              "run `fennox prune` again\n");
    // With nothing but folders in use there is no total line and no --yes hint, so the flag makes
    // no difference. One `kill` command gathers the process ids of all the folders in list order:
    // 41 and 42, then 7.
    ops::Leftover other{"/d/sites/gone", "site", 10, {}, {{"nginx", 7}}};
    for (bool removed : {false, true}) {
        EXPECT_EQ(prune_lines({in_use, other}, removed),
                  "in use   2.0 KB  /d/sites/live (running: mariadb, php)\n"
                  "in use     10 B  /d/sites/gone (running: nginx)\n"
                  "kept 2 folders in use: no site owns them, yet services run from them; end them with `kill 41 42 "
                  "7`, then run `fennox prune` again\n");
    }
}

// Fields left unset are shown as NO, in capitals so that a missing step stands out from the yes
// lines. Labels are padded to 14 columns.
TEST(ResultLines, AccessReportLabels) {
    access::AccessReport report;
    report.domain = "blog.local";
    report.started = true;
    report.site_backend = true;
    EXPECT_EQ(access_report_lines(report),
              "domain        : blog.local\n"
              "started       : yes\n"
              "hosts entry   : NO\n"
              "resolves      : NO\n"
              "front proxy   : NO\n"
              "site backend  : yes\n"
              "reachable     : NO\n");
    // This line is also available alone and must keep the form it has in the full report.
    EXPECT_EQ(reachable_line(true), "reachable     : yes\n");
    // Whatever else is missing, the report says where the site itself answers.
    report.backend_port = 10000;
    EXPECT_THAT(access_report_lines(report), HasSubstr("\nsite backend  : yes (http://127.0.0.1:10000)\n"));
    // The address depends on the port alone, so it is shown even when the backend does not answer.
    report.site_backend = false;
    EXPECT_THAT(access_report_lines(report), HasSubstr("\nsite backend  : NO (http://127.0.0.1:10000)\n"));
}

// A site whose domain does not lead to it is shown where it answers; one that is served there is not.
TEST(ResultLines, LocalAddressOnlyWhenTheDomainDoesNotLeadToTheSite) {
    ops::SiteView view;
    view.name = "blog";
    view.domain = "blog.local";
    // An empty local_address means there is nothing to add, and the result is an empty string
    // without a line break, so it can be appended to any other line.
    EXPECT_EQ(local_address_line(view), "");
    view.local_address = "http://127.0.0.1:10000";
    EXPECT_EQ(local_address_line(view),
              "blog answers at http://127.0.0.1:10000 until blog.local is reachable: see \u201cfennox access blog\u201d\n");
}

// A warning is said once per run, also when an interrupted change's ending already carried it.
TEST(Warnings, WhatTheRunSaidIsNotSaidAgain) {
    // `said` is carried from call to call and grows with what was printed, so the order of the
    // calls below matters.
    std::vector<std::string> said;
    const std::string hosts = "blog.local will not resolve \u2014 no helper";
    EXPECT_EQ(warning_lines({"an interrupted change of blog was finished; " + hosts + "; other"}, said),
              "warning: an interrupted change of blog was finished; " + hosts + "; other\n");
    // `hosts` was one of the parts between "; " in the first warning, so it is left out here. The
    // repeated proxy warning shows that duplicates within one call are dropped too.
    EXPECT_EQ(warning_lines({hosts, "front proxy: busy", "front proxy: busy"}, said), "warning: front proxy: busy\n");
    // Only whole parts count: a longer text that begins like one is new.
    EXPECT_EQ(warning_lines({"blog.local will not resolve", "other thing"}, said),
              "warning: blog.local will not resolve\nwarning: other thing\n");
}

// For two commands the answer depends on their fields and not on their type: Blueprints only reads
// unless a name to save is given, and Prune only reads unless it is told yes. Access only reports,
// while FixAccess is not read-only. A command listed wrongly as read-only would run beside a
// change without the lock.
TEST(ReadOnly, OnlyCommandsThatChangeNothingRunWithoutTheLock) {
    const std::vector<std::pair<Command, bool>> cases = {
        {Info{}, true},
        {List{}, true},
        {Access{"blog"}, true},
        {Versions{"php", 20}, true},
        {Blueprints{}, true},
        {Blueprints{std::nullopt, "8.2", "6.8"}, true},
        {Blueprints{"base", std::nullopt, std::nullopt}, false},
        {Prune{false}, true},
        {Prune{true}, false},
        {Create{"blog"}, false},
        {Start{"blog"}, false},
        {Stop{"blog"}, false},
        {FixAccess{"blog"}, false},
        {Login{"blog", std::nullopt}, false},
        {Export{"blog", "/tmp/x.zip"}, false},
    };
    // The command's name is added to a failure, but cases of the same type, such as the two Prune
    // ones, share it.
    for (const auto& [command, read_only] : cases) EXPECT_EQ(is_read_only(command), read_only) << command_name(command);
}

}  // namespace
}  // namespace fennox::cli
