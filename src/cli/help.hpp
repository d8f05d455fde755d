#pragma once
// Help screens and usage lines. `bin` is the program's file name as it was run ("fennox").
#include <string>
#include <string_view>

#include "app/global_config.hpp"
#include "cli/command_tree.hpp"

namespace fennox::cli {

std::string root_usage(std::string_view bin);                               // "fennox <COMMAND>"
std::string subcommand_usage(std::string_view bin, const SubcommandSpec& sub);  // "fennox create [OPTIONS] <NAME>"
std::string help_command_usage(std::string_view bin);                       // "fennox help [COMMAND]..."

std::string root_help(std::string_view bin);
// Options whose default is a setting show its value in `config`.
std::string subcommand_help(std::string_view bin, const SubcommandSpec& sub,
                            const GlobalConfig& config = GlobalConfig::defaults());
// The help of the `help` subcommand itself.
std::string help_command_help(std::string_view bin);

// "fennox 0.1.0" and a line end.
std::string version_text();

}  // namespace fennox::cli
