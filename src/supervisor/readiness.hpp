#pragma once
// Waiting until a started service is ready. One loop runs the check against a 100 ms tick: the
// TCP check reconnects 150 ms after each failed attempt, the log-line check reads the service's
// own new output lines, and every tick looks at whether the process has exited and whether the
// deadline has passed (so both are noticed up to 100 ms late).
#include <chrono>
#include <expected>
#include <optional>
#include <regex>
#include <string>

#include "platform/spawn.hpp"
#include "supervisor/output_tail.hpp"
#include "supervisor/service_spec.hpp"
#include "supervisor/supervisor_error.hpp"

namespace fennox::supervisor {

inline constexpr auto kReadinessTick = std::chrono::milliseconds(100);
inline constexpr auto kReconnectDelay = std::chrono::milliseconds(150);

// Compiles a log-line pattern; the error is Other with the regular-expression engine's message.
std::expected<std::regex, SupervisorError> compile_ready_pattern(const std::string& pattern);

// Waits until `readiness` holds for the service `name` running as `child`, whose output `output`
// follows. `pattern` is the compiled pattern of a log-line check. Fails with ExitedImmediately when
// the process ends first (with the output tail) and ReadinessTimeout at the first tick at or after
// the deadline.
std::expected<void, SupervisorError> wait_ready(const std::string& name, const Readiness& readiness,
                                                const std::optional<std::regex>& pattern,
                                                platform::ChildProcess& child, OutputFollower& output);

}  // namespace fennox::supervisor
