#pragma once
// One started service process as the supervisor keeps it.
#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/spawn.hpp"
#include "supervisor/readiness.hpp"
#include "supervisor/events.hpp"
#include "supervisor/supervisor_error.hpp"

namespace fennox::supervisor {

class ServiceJob {
public:
    ServiceJob(std::string name, std::optional<std::filesystem::path> pid_file, std::chrono::milliseconds stop_grace,
               platform::ChildProcess child)
        : name_(std::move(name)), pid_file_(std::move(pid_file)), stop_grace_(stop_grace), child_(std::move(child)) {}

    const std::string& name() const { return name_; }
    std::uint32_t pid() const { return pid_; }

    // Waits until the process is ready (see readiness.hpp).
    std::expected<void, SupervisorError> wait_ready(const Readiness& readiness, const std::optional<std::regex>& pattern,
                                                    OutputFollower& output);

    // Graceful stop: SIGTERM to the process group, up to the stop grace for the whole group to end,
    // then SIGKILL to the group; reaps the process, deletes the pid file and sends Exited.
    // Fails only when the process cannot be reaped.
    std::expected<platform::ExitStatus, SupervisorError> stop(EventChannel& events);

    // Lets the process run on after we end: it is neither stopped nor reaped, its pid file stays.
    void detach();

    // Its process group no longer ends with us when we are killed (ends_with_command).
    void let_outlive();

private:
    std::string name_;
    std::optional<std::filesystem::path> pid_file_;
    std::chrono::milliseconds stop_grace_;
    std::mutex mutex_;
    platform::ChildProcess child_;
    std::uint32_t pid_ = child_.pid();
};

}  // namespace fennox::supervisor
