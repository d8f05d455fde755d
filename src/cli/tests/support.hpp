#pragma once
// Shared helpers of the command-line tests.
#include <expected>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"

namespace fennox::cli::test {

// Parses the words as `fennox WORDS…` would be run.
inline std::expected<Command, ParseExit> parse(std::vector<std::string> words) {
    words.insert(words.begin(), "fennox");
    return parse_command_line(words);
}

// The expected text of golden/NAME.txt, read byte for byte.
inline std::string golden(std::string_view name) {
    const std::string path = std::string(FENNOX_SOURCE_DIR) + "/src/cli/tests/golden/" + std::string(name) + ".txt";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing golden file " + path + ">";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "create --php" for a trace line.
inline std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

}  // namespace fennox::cli::test
