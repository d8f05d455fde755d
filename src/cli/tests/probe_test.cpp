// The parse result as a process shows it: what goes to stdout and stderr, and the exit status.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tests/temp_dir.hpp"
#include "program.hpp"
#include "support.hpp"

namespace fennox::cli {
namespace {

namespace fs = std::filesystem;
using test::golden;

// Runs the probe as a separate process and checks its two streams and exit status. GoogleTest
// builds a new fixture for each test, so the link, the runs and the final folder check of one test
// never meet those of another.
class Probe : public ::testing::Test {
protected:
    // The probe is run through a link named "fennox", so its usage lines read as the program's.
    void SetUp() override { fs::create_symlink(FENNOX_PARSE_PROBE, dir_ / "fennox"); }

    // The temporary folder is both home and working directory, and the XDG folders are set to
    // paths inside it, so anything created in those places shows up in TearDown.
    platform::RunOutput run(const std::vector<std::string>& args) { return test::run_in_home(dir_ / "fennox", dir_.path(), args); }

    void TearDown() override {
        // Parsing touched no file or folder: the link is all there is.
        std::vector<std::string> entries;
        // The iterator does not descend, but a new subfolder is itself an entry. A single name is
        // expected, so the unspecified order of entries does not matter.
        for (const auto& entry : fs::directory_iterator(dir_.path())) entries.push_back(entry.path().filename());
        EXPECT_EQ(entries, std::vector<std::string>{"fennox"});
    }

    test_support::TempDir dir_;
};

// The same help text as for --help, but as an error: no subcommand was given, so it goes to stderr
// with status 2.
TEST_F(Probe, BareProgramWritesRootHelpToStderrAndExitsTwo) {
    const auto r = run({});
    EXPECT_EQ(r.status.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, golden("root"));
}

TEST_F(Probe, HelpAndVersionGoToStdoutWithStatusZero) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases{
        {{"--help"}, golden("root")},
        {{"help", "create"}, golden("create")},
        {{"versions", "-h"}, golden("versions")},
        {{"--version"}, "fennox 0.1.0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::joined(c.args));
        const auto r = run(c.args);
        EXPECT_EQ(r.status.code, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// One row for each kind of failure: a missing argument, a value outside a fixed set (matched by
// case, so "ON" fails), a number parse_limit refuses, and a byte that UTF-8 never contains. The
// \xFF escape ends before "og" because "o" is no hex digit.
TEST_F(Probe, ArgumentErrorsGoToStderrWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases{
        {{"create"},
         "error: the following required arguments were not provided:\n  <NAME>\n\n"
         "Usage: fennox create [OPTIONS] <NAME>\n\nFor more information, try '--help'.\n"},
        {{"https", "blog", "ON"},
         "error: invalid value 'ON' for '<STATE>'\n  [possible values: on, off]\n\n"
         "For more information, try '--help'.\n"},
        {{"versions", "php", "--limit", "x"},
         "error: invalid value 'x' for '--limit <LIMIT>': invalid digit found in string\n\n"
         "For more information, try '--help'.\n"},
        {{"start", "bl\xFFog"},
         "error: invalid UTF-8 was detected in one or more arguments\n\nUsage: fennox start <NAME>\n\n"
         "For more information, try '--help'.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::joined(c.args));
        const auto r = run(c.args);
        EXPECT_EQ(r.status.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// Covers the success path, where absent options print as a bare none and given or default values
// stand in quotes, so a title of "none" would look different.
TEST_F(Probe, ParsedCommandIsHandedOver) {
    const auto r = run({"create", "blog", "--php", "8.2"});
    EXPECT_EQ(r.status.code, 0);
    EXPECT_EQ(r.out,
              "parsed: create name='blog' php='8.2' wp='latest' title=none admin_user='admin' admin_pass=none "
              "admin_email='admin@example.com'\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace fennox::cli
