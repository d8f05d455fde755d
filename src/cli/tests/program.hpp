#pragma once
// Runs the built `fennox` as a user would: in a fresh temporary home, with its own XDG folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/paths.hpp"
#include "app/tests/temp_dir.hpp"
#include "platform/spawn.hpp"

namespace fennox::cli::test {

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs `program` with `args` as a user whose home and XDG folders lie in `home`, and collects what
// it writes and how it ends.
inline platform::RunOutput run_in_home(const std::filesystem::path& program, const std::filesystem::path& home,
                                       const std::vector<std::string>& args, const Env& extra = {}) {
    platform::SpawnOptions options;
    options.program = program;
    options.args = args;
    options.cwd = home;
    options.env = {{"HOME", (home / "home").string()},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"XDG_CONFIG_HOME", (home / "config").string()},
                   {"XDG_CACHE_HOME", (home / "cache").string()},
                   // Nothing of the machine's own settings may steer a test's downloads.
                   {"FENNOX_MIRROR", ""}};
    options.env.insert(options.env.end(), extra.begin(), extra.end());
    options.out = platform::Stdio::pipe();
    options.err = platform::Stdio::pipe();
    auto result = platform::run_to_exit(options);
    if (!result) {
        ADD_FAILURE() << result.error().message();
        return {};
    }
    return std::move(*result);
}

class Program : public ::testing::Test {
protected:
    // The folders fennox resolves for this home.
    Paths paths() const { return Paths{dir_ / "data" / "fennox", dir_ / "config" / "fennox", dir_ / "cache" / "fennox"}; }
    const std::filesystem::path& home() const { return dir_.path(); }

    platform::RunOutput fennox(const std::vector<std::string>& args, const Env& extra = {}) const {
        return run_in_home(FENNOX_BIN, dir_.path(), args, extra);
    }

    test_support::TempDir dir_;
};

// "fennox a b" for a trace line.
inline std::string command_line(const std::vector<std::string>& args) {
    std::string text = "fennox";
    for (const auto& arg : args) text += " " + arg;
    return text;
}

}  // namespace fennox::cli::test
