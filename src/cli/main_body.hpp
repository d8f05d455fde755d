#pragma once
// The fixed sequence of one run of fennox. One process runs exactly one command.
#include <expected>
#include <span>
#include <string>

#include "cli/command.hpp"
#include "ops/run_error.hpp"

namespace fennox::cli {

// The whole run: parses `args` (argv[0] first) and ends there for help, version and argument
// errors; otherwise runs main_body and prints its error. Returns the exit status: 0 success,
// 1 a failed command, 2 an argument error, 128 + the signal for a command that SIGINT (130) or
// SIGTERM (143) stopped.
int cli_main(std::span<const std::string> args);

// After parsing, in this order: open the application context; start logging (a failure is dropped
// silently); install the console progress printer; take the instance lock unless the command is
// read-only, and from then on catch SIGINT and SIGTERM (platform::catch_interrupts); run the
// command, and when a signal came, end it as end_interrupted_run says; end the supervised services
// (keeping those of running sites); detach the front proxy; release the lock. A lock failure still
// ends the services, then returns the lock error without running the command.
std::expected<void, ops::RunError> main_body(const Command& command);

}  // namespace fennox::cli
