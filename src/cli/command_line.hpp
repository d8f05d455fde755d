#pragma once
// Reading the `fennox` command line. Nothing here touches a file or a folder, so a command line
// that does not parse ends the run before anything exists on disk.
#include <expected>
#include <span>
#include <string>

#include "cli/command.hpp"

namespace fennox::cli {

// A run that ends at parsing: help or version (code 0, text for stdout) or an argument error or
// the bare program (code 2, text for stderr). The caller writes both texts and exits with `code`.
struct ParseExit {
    int code = 0;
    std::string out;
    std::string err;
    friend bool operator==(const ParseExit&, const ParseExit&) = default;
};

// `args` are the process arguments as main receives them, argv[0] first: its file name is the
// program name shown in usage lines ("fennox" when it is missing or empty).
std::expected<Command, ParseExit> parse_command_line(std::span<const std::string> args);

}  // namespace fennox::cli
