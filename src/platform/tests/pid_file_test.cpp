#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include "app/tests/temp_dir.hpp"
#include "platform/fd.hpp"
#include "platform/pid_file.hpp"

using namespace fennox::platform;
namespace fs = std::filesystem;

namespace {

using fennox::test_support::TempDir;

TEST(PidFile, WhiteSpaceAroundThePidMayBeUnicode) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> pid;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"\xC2\xA0" "1234\xE2\x80\x83", 1234},    // no-break space, em space
             {"\xE3\x80\x80+77\n", 77},                 // ideographic space
             {"12\xC2\xA0" "34", std::nullopt},         // white space inside the number
             {"\xC2" "1234", std::nullopt},             // a broken sequence is no white space
             {"1234\xFF", std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_pid_text(c.text), c.pid);
    }
}

TEST(PidFile, WrittenPidReadsBackAndMissingFileGivesNone) {
    TempDir dir;
    const fs::path file = dir / "run" / "svc.pid";
    EXPECT_EQ(read_pid_file(file), std::nullopt);
    ASSERT_EQ(write_pid_file(file, 4242), 0);
    EXPECT_EQ(read_file(file).value(), "4242");
    EXPECT_EQ(read_pid_file(file), 4242u);
}

// Whatever stands at the pid file's place or at a name a temporary file could have (a link to a
// file of the user's, a file that has another name elsewhere) is never written through; a folder
// swapped for a link below the folder given is refused.
TEST(PidFile, NeverWrittenThroughALink) {
    TempDir dir;
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep";
    fs::create_directories(dir / "run");
    const fs::path file = dir / "run" / "nginx.pid";
    fs::create_symlink(victim, file);
    // The temporary name an earlier writer used: the pid file's name with ".tmp" and our pid.
    fs::create_symlink(victim, dir / "run" / ("nginx.pid.tmp" + std::to_string(::getpid())));
    ASSERT_EQ(write_pid_file(file, 4242), 0);
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read_pid_file(file), 4242u);

    fs::remove(file);
    fs::create_hard_link(victim, file);
    ASSERT_EQ(write_pid_file_below(dir.path(), "run/nginx.pid", 77), 0);
    EXPECT_EQ(read_pid_file(file), 77u);
    EXPECT_EQ(read_file(victim).value_or(""), "keep");

    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "logs");
    EXPECT_NE(write_pid_file_below(dir.path(), "logs/nginx.pid", 77), 0);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST(ReadFileTail, GivesTheLastBytesOrTheWholeShortFile) {
    TempDir dir;
    const fs::path file = dir / "log";
    std::ofstream(file) << "0123456789";
    EXPECT_EQ(read_file_tail(file, 4).value(), "6789");
    EXPECT_EQ(read_file_tail(file, 100).value(), "0123456789");
    EXPECT_FALSE(read_file_tail(dir / "missing", 4).has_value());
}

}  // namespace
