#pragma once
// Runs a prepared command to its end: the site services use it for the database tools, the site
// operations for the dump and restore of a database switch.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "platform/spawn.hpp"

namespace fennox::services {

using platform::RunEnd;
using platform::RunLimits;
using platform::RunOutput;
using platform::SpawnError;
using platform::SpawnOptions;

// run_to_exit(command, input, limits): starts the command as the caller prepared it (program,
// arguments, added environment, where each standard stream goes), writes `input` to its standard
// input when that is a pipe, reads its piped output streams to their ends and waits for it to
// exit. `limits` may end it first: a time limit (the initialisation and provisioning steps have
// one), or the caller's cancel test (a dump or restore has no time limit, but its caller can stop
// it); the output then says RunEnd::TimedOut or RunEnd::Cancelled. The error is a failed start or
// wait. The process layer's own function, named here for the callers of the site services.
using platform::run_to_exit;

// A captured stream as text: invalid UTF-8 replaced (utf8_lossy), white space trimmed at both ends.
std::string output_text(std::string_view bytes);

// A time limit as a message shows it: "60 seconds", or "1500 ms" when not whole seconds.
std::string time_limit_text(std::chrono::milliseconds limit);

}  // namespace fennox::services
