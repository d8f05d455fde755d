#include <gtest/gtest.h>

#include <csignal>

#include "helper/process.hpp"
#include "support.hpp"

namespace fennox::helper {
namespace {

TEST(RunProcess, DrainsBothOutputsWithoutStalling) {
    test::TempDir dir;
    const auto script = dir / "noisy";
    // Far more than a pipe holds, on both streams at once.
    test::write_file(script, "#!/bin/sh\nhead -c 1000000 /dev/zero\nhead -c 1000000 /dev/zero >&2\nexit 4\n", 0755);
    const auto result = run_process(script, {});
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->exited);
    EXPECT_EQ(result->status, 4);
    EXPECT_FALSE(result->success());
    EXPECT_EQ(result->out.size(), 1000000u);
    EXPECT_EQ(result->err.size(), 1000000u);
}

TEST(RunProcess, ArgumentsAreNeverInterpretedByAShell) {
    const auto result = run_process("/bin/echo", {"$HOME", "a;b", "`x`"});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->out, "$HOME a;b `x`\n");
}

TEST(RunProcess, StartFailureIsTheExecError) {
    test::TempDir dir;
    const auto missing = run_process(dir / "missing", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), ENOENT);

    test::write_file(dir / "plain", "not a program", 0644);
    const auto not_executable = run_process(dir / "plain", {});
    ASSERT_FALSE(not_executable.has_value());
    EXPECT_EQ(not_executable.error(), EACCES);
}

TEST(RunProcess, GivenEnvironmentReplacesOurs) {
    const auto result = run_process("/usr/bin/env", {}, std::vector<std::string>{"ONLY=this"});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->out, "ONLY=this\n");
}

// The helper ignores SIGPIPE for itself; the tools it starts must not inherit that, or a pipeline inside
// one (a shell script such as update-ca-certificates) reports write errors instead of ending quietly.
TEST(RunProcess, ToolsStartWithTheDefaultSigpipe) {
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    const auto result = run_process("/bin/sh", {"-c", "yes | head -n 1"});
    std::signal(SIGPIPE, previous);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->success());
    EXPECT_EQ(result->out, "y\n");
    EXPECT_EQ(result->err, "");
}

}  // namespace
}  // namespace fennox::helper
