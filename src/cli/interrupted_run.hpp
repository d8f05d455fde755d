#pragma once
// The end of a command that SIGINT or SIGTERM stopped at one of its safe points.
#include "cli/commands.hpp"

namespace fennox::cli {

// Every site is put right as the next command would put it (ops::put_right_after_interrupt), and
// what was done is printed as warnings, as is an error of the command other than its stop. The
// result is always the error "interrupted by {signal}; …", saying whether anything was left
// unfinished and what became of it.
CommandResult end_interrupted_run(ops::AppContext& ctx, int sig, const CommandResult& result);

}  // namespace fennox::cli
