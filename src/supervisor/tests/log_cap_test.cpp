// Cutting back a log file that grew past its limit while a service still appends to it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "platform/fd.hpp"
#include "supervisor/log_cap.hpp"
#include "supervisor/tests/test_support.hpp"

namespace fennox::supervisor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void write_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::optional<std::string> read_text(const fs::path& file) {
    auto text = platform::read_file(file);
    if (!text) return std::nullopt;
    return *text;
}

TEST(LogCap, KeepsTheLastWholeLinesUpToTheLimitAsThePreviousFile) {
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
        auto cut = cap_log_file(log, c.limit);
        ASSERT_TRUE(cut) << cut.error().message();
        EXPECT_EQ(*cut, c.kept.has_value());
        EXPECT_EQ(read_text(log), c.kept ? "" : c.text);
        EXPECT_EQ(read_text(dir / "php-cgi.stderr.log.1"), c.kept.value_or("older run"));
    }
}

// Services open their logs for appending and keep them open: after the cut their next line lands
// at the start of the emptied file, not after a hole as long as the old content.
TEST(LogCap, AServiceThatStillAppendsWritesAtTheStartOfTheEmptiedFile) {
    TempDir dir;
    const fs::path log = dir / "nginx-access.log";
    auto writer = platform::open_cloexec(log, O_WRONLY | O_CREAT | O_APPEND, 0640);
    ASSERT_TRUE(writer);
    ASSERT_EQ(platform::write_all(writer->get(), std::string(64, 'r') + "\nlast request\n"), 0);
    auto cut = cap_log_file(log, 16);
    ASSERT_TRUE(cut && *cut);
    ASSERT_EQ(platform::write_all(writer->get(), "next request\n"), 0);
    EXPECT_EQ(read_text(log), "next request\n");
    EXPECT_EQ(read_text(log.string() + ".1"), "last request\n");
    struct stat st {};
    ASSERT_EQ(::stat((log.string() + ".1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the kept copy is as private as the log";
}

// Only the folder's own "*.log" files are cut: not the kept copies, and never a file a link names.
TEST(LogCap, AFolderOfLogsCutsItsOwnLogFilesOnly) {
    TempDir dir;
    const std::string big(100, 'x');
    fs::create_directories(dir / "logs");
    fs::create_directories(dir / "elsewhere");
    write_text(dir / "logs" / "nginx-error.log", big);
    write_text(dir / "logs" / "mariadb.stdout.log", "small\n");
    write_text(dir / "logs" / "apache-error.log.1", big);
    write_text(dir / "elsewhere" / "target", big);
    fs::create_symlink(dir / "elsewhere" / "target", dir / "logs" / "linked.log");

    const auto cut = cap_log_files(dir / "logs", 10);
    EXPECT_EQ(cut, std::vector<fs::path>{dir / "logs" / "nginx-error.log"});
    EXPECT_EQ(read_text(dir / "logs" / "nginx-error.log"), "");
    EXPECT_EQ(read_text(dir / "logs" / "mariadb.stdout.log"), "small\n");
    EXPECT_EQ(read_text(dir / "logs" / "apache-error.log.1"), big);
    EXPECT_EQ(read_text(dir / "elsewhere" / "target"), big);
    EXPECT_FALSE(fs::exists(dir / "logs" / "linked.log.1"));
    EXPECT_TRUE(cap_log_files(dir / "missing", 10).empty());
}

}  // namespace
}  // namespace fennox::supervisor
