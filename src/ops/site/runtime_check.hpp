#pragma once
// The quick proof that an installed runtime runs on this machine: its "--version" answer.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.hpp"
#include "runtime/glibc.hpp"

namespace fennox::ops {

// How long a "--version" call may take.
inline constexpr std::chrono::milliseconds version_call_limit{30000};

// Runs `exe --version` (LD_LIBRARY_PATH set to `library_path` when given, the rest of the
// environment inherited, both outputs captured). Exit status 0 passes. Otherwise Runtime:
// "{label} could not be started ({exe}): {reason}" when it cannot start; "{label} does not run on
// this system: "--version" gave no answer within {limit}" when it hangs (it is then killed);
// else runtime_failure_text of its output, or of how it ended ("signal 7") when it said nothing.
std::expected<void, AppError> check_runtime_runs(const std::filesystem::path& exe,
                                                 const std::optional<std::string>& library_path,
                                                 std::string_view label,
                                                 std::chrono::milliseconds limit = version_call_limit);

// The text for a runtime that started and failed: when the output names "GLIBC_", "{label} needs
// glibc {needed} and this system has {host}, so it cannot run here. Choose an older version, or
// MySQL, whose builds go back further." (needed: the digits and dots right after the first
// "GLIBC_"; host: "{major}.{minor}", or "an older version" when unknown); otherwise "{label} does
// not run on this system: {output}". `output` is standard output followed directly by standard
// error, each decoded and trimmed.
std::string runtime_failure_text(std::string_view label, std::string_view output,
                                 std::optional<runtime::GlibcVersion> host);

}  // namespace fennox::ops
