#pragma once
// Reading the `fennox` command line. Nothing here touches a file or a folder (a help screen that
// shows a setting asks the caller for it), so a command line that does not parse ends the run
// before anything exists on disk.
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "app/global_config.hpp"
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

// Where a help screen takes the settings that option defaults come from; asked only when such a
// screen is shown. Without one, the built-in defaults.
using HelpConfig = std::function<GlobalConfig()>;

// `args` are the process arguments as main receives them, argv[0] first: its file name is the
// program name shown in usage lines ("fennox" when it is missing or empty).
std::expected<Command, ParseExit> parse_command_line(std::span<const std::string> args,
                                                     const HelpConfig& help_config = {});

}  // namespace fennox::cli
