#pragma once
// Help screens and usage lines. `bin` is the program's file name as it was run ("fennox").
#include <string>
#include <string_view>

#include "cli/command_tree.hpp"

namespace fennox::cli {

std::string root_usage(std::string_view bin);                               // "fennox <COMMAND>"
std::string subcommand_usage(std::string_view bin, const SubcommandSpec& sub);  // "fennox create [OPTIONS] <NAME>"
std::string help_command_usage(std::string_view bin);                       // "fennox help [COMMAND]..."

std::string root_help(std::string_view bin);
std::string subcommand_help(std::string_view bin, const SubcommandSpec& sub);
// The help of the `help` subcommand itself.
std::string help_command_help(std::string_view bin);

// "fennox 0.1.0" and a line end.
std::string version_text();

}  // namespace fennox::cli
