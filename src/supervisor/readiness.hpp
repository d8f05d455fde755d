#pragma once
// Waiting until a started service is ready. One loop runs the checks every 10 ms: the TCP check
// tries to connect (a refused loopback connection costs microseconds), the log-line check reads the
// service's own new output lines, and each round looks at whether the process has exited and
// whether the deadline has passed. A coarser step would be paid in full by every start: a service
// is never listening at the first try, right after its spawn.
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

inline constexpr auto kReadinessStep = std::chrono::milliseconds(10);

// Compiles a log-line pattern; the error is Other with the regular-expression engine's message.
std::expected<std::regex, SupervisorError> compile_ready_pattern(const std::string& pattern);

// Waits until `readiness` holds for the service `name` running as `child`, whose output `output`
// follows. `pattern` is the compiled pattern of a log-line check. Fails with ExitedImmediately when
// the process ends first (with the output tail) and ReadinessTimeout at the first round at or after
// the deadline.
std::expected<void, SupervisorError> wait_ready(const std::string& name, const Readiness& readiness,
                                                const std::optional<std::regex>& pattern,
                                                platform::ChildProcess& child, OutputFollower& output);

}  // namespace fennox::supervisor
