/*
 * Runs find_on_path against real folders built in a temporary directory, with the search list
 * passed in as a string and not taken from the environment. One test walks a list of unsuitable
 * entries to the first usable one; the other makes sure an empty entry is skipped even when the
 * current folder holds a match.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/tests/temp_dir.hpp"
#include "platform/program_search.hpp"

using namespace fennox::platform;
namespace fs = std::filesystem;
using fennox::test_support::TempDir;

namespace {

void make_file(const fs::path& path, unsigned mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
}

}  // namespace

TEST(FindOnPath, TakesTheFirstFolderHoldingAnExecutableFile) {
    TempDir dir;
    make_file(dir / "plain" / "tool", 0644);     // not executable
    fs::create_directories(dir / "folder" / "tool");  // a folder of that name
    make_file(dir / "first" / "tool", 0755);
    make_file(dir / "second" / "tool", 0755);
    const std::string path_var = ":" + (dir / "missing").string() + ":" + (dir / "plain").string() + "::" +
                                 (dir / "folder").string() + ":" + (dir / "first").string() + ":" +
                                 (dir / "second").string();
    EXPECT_EQ(find_on_path("tool", path_var), dir / "first" / "tool");
    EXPECT_EQ(find_on_path("other", path_var), std::nullopt);
    EXPECT_EQ(find_on_path("", path_var), std::nullopt);
    // Refused for its slash: first/tool exists below this folder and is executable.
    EXPECT_EQ(find_on_path("first/tool", dir.path().string()), std::nullopt);
}

TEST(FindOnPath, AnEmptyEntryIsNotTheCurrentFolder) {
    TempDir dir;
    make_file(dir / "tool", 0755);
    const auto old = fs::current_path();
    fs::current_path(dir.path());
    const auto found = find_on_path("tool", ":");
    // The current folder belongs to the whole process, so it is put back before the check and
    // before TempDir goes.
    fs::current_path(old);
    EXPECT_EQ(found, std::nullopt);
}
