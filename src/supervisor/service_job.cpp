#include "supervisor/service_job.hpp"

#include <csignal>

#include "platform/os_error.hpp"
#include "platform/signals.hpp"
#include "supervisor/log.hpp"

namespace fennox::supervisor {

namespace {

// How long to wait for a killed group to vanish before reaping the leader regardless.
constexpr auto kKillWait = std::chrono::seconds(5);

// Polls until nothing of the child's group is alive or the time is up.
bool wait_group_gone(platform::ChildProcess& child, std::chrono::milliseconds limit) {
    return platform::wait_until_gone(
        [&] {
            (void)child.try_wait();
            return !child.group_alive();
        },
        limit);
}

}  // namespace

std::expected<void, SupervisorError> ServiceJob::wait_ready(const Readiness& readiness,
                                                            const std::optional<std::regex>& pattern,
                                                            OutputFollower& output) {
    std::lock_guard lock(mutex_);
    return supervisor::wait_ready(name_, readiness, pattern, child_, output);
}

std::expected<platform::ExitStatus, SupervisorError> ServiceJob::stop(EventChannel& events) {
    std::lock_guard lock(mutex_);
    // Always ask first: a database that is killed outright may leave its tables to recover.
    if (child_.group_alive()) {
        child_.signal_group(SIGTERM);
        if (!wait_group_gone(child_, stop_grace_)) {
            logger()->info("service did not stop within its grace; killing its process group service={} pid={}", name_,
                           pid_);
            child_.signal_group(SIGKILL);
            wait_group_gone(child_, kKillWait);
        }
    }
    auto status = child_.wait();
    if (pid_file_) {
        std::error_code ec;
        std::filesystem::remove(*pid_file_, ec);
    }
    if (!status) return std::unexpected(SupervisorError::io(platform::os_error_text(status.error())));
    logger()->info("service stopped service={} pid={} status={}", name_, pid_, status->describe());
    events.send(ServiceEvent::exited(name_, status->code, true));
    return *status;
}

void ServiceJob::let_outlive() {
    std::lock_guard lock(mutex_);
    child_.let_outlive();
}

void ServiceJob::detach() {
    std::lock_guard lock(mutex_);
    logger()->info("leaving service running service={} pid={}", name_, pid_);
    child_.release();
}

}  // namespace fennox::supervisor
