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

class Program : public ::testing::Test {
protected:
    using Env = std::vector<std::pair<std::string, std::string>>;

    // The folders fennox resolves for this home.
    Paths paths() const { return Paths{dir_ / "data" / "fennox", dir_ / "config" / "fennox", dir_ / "cache" / "fennox"}; }
    const std::filesystem::path& home() const { return dir_.path(); }

    platform::RunOutput fennox(const std::vector<std::string>& args, const Env& extra = {}) const {
        platform::SpawnOptions options;
        options.program = FENNOX_BIN;
        options.args = args;
        options.cwd = dir_.path();
        options.env = {{"HOME", (dir_ / "home").string()},
                       {"XDG_DATA_HOME", (dir_ / "data").string()},
                       {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                       {"XDG_CACHE_HOME", (dir_ / "cache").string()},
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

    test_support::TempDir dir_;
};

// "fennox a b" for a trace line.
inline std::string command_line(const std::vector<std::string>& args) {
    std::string text = "fennox";
    for (const auto& arg : args) text += " " + arg;
    return text;
}

}  // namespace fennox::cli::test
