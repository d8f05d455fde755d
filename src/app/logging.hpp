#pragma once
// Sets up the log file: "fennox.log.YYYY-MM-DD" (UTC day) in the logs folder, appended to, written by
// one background thread through a bounded queue so that logging never makes a caller wait.
#include <expected>
#include <filesystem>
#include <memory>

#include "app/config_error.hpp"

namespace fennox {

// Keeps logging alive; dropping it writes the queued lines and stops the writer thread.
class LogGuard {
public:
    struct State;
    explicit LogGuard(std::shared_ptr<State> state);
    LogGuard(LogGuard&&) noexcept = default;
    LogGuard& operator=(LogGuard&&) noexcept = default;
    ~LogGuard();

private:
    std::shared_ptr<State> state_;
};

// Creates the logs folder, opens today's file and installs the process-wide log writer, filtered by
// FENNOX_LOG (default "info"). When a writer is already installed, the new one is not installed.
// Fails with ConfigError Io when the folder or file cannot be made; the caller then runs without a log.
std::expected<LogGuard, ConfigError> init_logging(const std::filesystem::path& logs_dir);

}  // namespace fennox
