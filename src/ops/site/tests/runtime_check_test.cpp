/*
 * Checks what a user is told about a runtime that fails its "--version" call. One test hands text
 * straight to runtime_failure_text. The fixture tests write small shell scripts into a temporary
 * folder and let check_runtime_runs execute them, so exit codes, signals, output and the time
 * limit come from real processes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "app/tests/temp_dir.hpp"
#include "ops/site/runtime_check.hpp"

using namespace fennox;
using namespace fennox::ops;
namespace fs = std::filesystem;
using fennox::test_support::TempDir;

namespace {

// Ends the glibc messages alike, so each case below spells out just the part that varies.
const std::string glibc_tail =
    ", so it cannot run here. Choose an older version, or MySQL, whose builds go back further.";

TEST(RuntimeFailureText, NamesTheGlibcVersionsOrTheOutput) {
    const runtime::GlibcVersion host{2, 36};
    EXPECT_EQ(runtime_failure_text("PHP 8.4.1", "php: /lib/libc.so.6: version `GLIBC_2.38' not found", host),
              "PHP 8.4.1 needs glibc 2.38 and this system has 2.36" + glibc_tail);
    // With no known host version the text falls back to "an older version". The quote mark after
    // 2.34 ends the version and stays out of the message.
    EXPECT_EQ(runtime_failure_text("PHP 8.4.1", "GLIBC_2.34\"", std::nullopt),
              "PHP 8.4.1 needs glibc 2.34 and this system has an older version" + glibc_tail);
    // Only the first "GLIBC_" counts, and what follows it may be no version at all.
    EXPECT_EQ(runtime_failure_text("mariadb 11.8.2", "GLIBC_PRIVATE and GLIBC_2.39", host),
              "mariadb 11.8.2 needs glibc  and this system has 2.36" + glibc_tail);
    EXPECT_EQ(runtime_failure_text("PHP 7.4.33", "Segmentation fault", host),
              "PHP 7.4.33 does not run on this system: Segmentation fault");
}

class CheckRuntimeRuns : public ::testing::Test {
protected:
    fs::path script(const std::string& name, const std::string& body) {
        const fs::path path = tmp_ / name;
        // The stream is a temporary, closed at the end of this statement. That matters because
        // Linux refuses to execute a file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        return path;
    }
    TempDir tmp_;
};

TEST_F(CheckRuntimeRuns, ASuccessfulVersionCallPasses) {
    // The script exits with 3 unless it gets exactly one argument, "--version", so a pass also
    // proves how the runtime was called.
    auto exe = script("php", "[ \"$1\" = --version ] && [ $# -eq 1 ] || exit 3\necho 'PHP 8.2.36 (cli)'");
    EXPECT_TRUE(check_runtime_runs(exe, std::nullopt, "PHP 8.2.36"));
}

TEST_F(CheckRuntimeRuns, AFailureShowsStandardOutputThenStandardErrorTrimmed) {
    // Each stream is trimmed on its own and the two are joined with nothing between, which gives
    // "out texterr text". Trimming after the join would leave the inner spaces.
    auto exe = script("mariadbd", "echo '  out text  '\necho ' err text ' >&2\nexit 1");
    auto result = check_runtime_runs(exe, std::nullopt, "mariadb 10.11.19");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AppError::runtime("mariadb 10.11.19 does not run on this system: out texterr text"));
}

TEST_F(CheckRuntimeRuns, AProgramThatDiesSilentlyIsNamedByItsEnd) {
    // $$ is the shell's own process id, so the script kills itself before it prints anything. With
    // no output to quote, the message names the signal, and SIGBUS is 7 on common Linux platforms.
    auto exe = script("php", "kill -BUS $$");
    auto result = check_runtime_runs(exe, std::nullopt, "PHP 7.4.33");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "PHP 7.4.33 does not run on this system: signal 7");
}

TEST_F(CheckRuntimeRuns, TheLibraryPathReachesTheRuntime) {
    // A failing exit is what brings the output into the error text, and so makes the environment
    // visible to the test.
    auto exe = script("php", "echo \"libs=$LD_LIBRARY_PATH\"\nexit 2");
    auto result = check_runtime_runs(exe, std::string("/rt/lib:/rt/usr/lib"), "PHP 7.4.33");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "PHP 7.4.33 does not run on this system: libs=/rt/lib:/rt/usr/lib");
}

TEST_F(CheckRuntimeRuns, AProgramThatHangsIsKilledAtTheLimit) {
    // The background sleep inherits the output streams. If it outlived the shell, a reader waiting
    // for end of file could hang for 30 seconds; the 10 second bound catches that and still leaves
    // a slow machine room beyond 300 ms.
    auto exe = script("php", "sleep 30 &\nwait");
    const auto start = std::chrono::steady_clock::now();
    auto result = check_runtime_runs(exe, std::nullopt, "PHP 8.2.36", std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "PHP 8.2.36 does not run on this system: \"--version\" gave no answer within 300 ms");
}

TEST_F(CheckRuntimeRuns, AnExecutableThatCannotStart) {
    const fs::path missing = tmp_ / "php" / "bin" / "php";
    auto result = check_runtime_runs(missing, std::nullopt, "PHP 8.3.12");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "runtime: PHP 8.3.12 could not be started (" + missing.string() +
                                            "): No such file or directory (os error 2)");
}

}  // namespace
