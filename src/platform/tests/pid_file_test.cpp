#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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

TEST(ReadFileTail, GivesTheLastBytesOrTheWholeShortFile) {
    TempDir dir;
    const fs::path file = dir / "log";
    std::ofstream(file) << "0123456789";
    EXPECT_EQ(read_file_tail(file, 4).value(), "6789");
    EXPECT_EQ(read_file_tail(file, 100).value(), "0123456789");
    EXPECT_FALSE(read_file_tail(dir / "missing", 4).has_value());
}

}  // namespace
