#pragma once
#include "cli/commands.hpp"

namespace fennox::cli {

// Runs one command and prints its output. An operation's error ends the command with that error;
// what the operation already did stays done, and no result line is printed.
CommandResult run_command(const Command& command, ops::AppContext& ctx);

}  // namespace fennox::cli
