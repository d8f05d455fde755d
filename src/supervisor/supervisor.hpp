#pragma once
// Runs the processes of the site services: starts one process per ServiceSpec in its own session
// and process group, unable to gain privileges on exec (so it stays visible to its own user through
// /proc, whatever capability its program file carries), writes its pid file, sends its output to
// per-service log files, waits until it is ready, keeps it in a job table keyed by the service
// name, and stops it on request. A service that dies after it was ready is noticed by nobody;
// nothing is restarted.
//
// At the end of a command, shutdown() leaves the services of the sites the caller keeps running
// (their pid files are how the next command finds them) and stops every other job. All calls block
// and may come from any thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "supervisor/events.hpp"
#include "supervisor/service_spec.hpp"
#include "supervisor/supervisor_error.hpp"

namespace fennox::supervisor {

class ServiceJob;

class Supervisor {
public:
    // An empty job table and an event channel of 1024 slots. Cannot fail.
    Supervisor();
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;
    // Stops every job still in the table (as shutdown() keeping nothing).
    ~Supervisor();

    // Starts the service and waits until it is ready; on success it runs and is in the job table.
    // A job of the same name in the table is stopped first; a leftover process named by the pid
    // file, or left in its process group, is reaped when it is the same program (by path, or by
    // file name inside the service's runtime folder: another version of the runtime) in the same
    // folder. A TCP readiness port that another process already holds fails the start before
    // anything is spawned, naming the holder when it can be told (port_holder_text).
    // On a failed readiness wait the process group is stopped, its pid file deleted, and the error
    // returned; the job never enters the table.
    std::expected<void, SupervisorError> start(ServiceSpec spec);

    // Removes the job of that name and stops it gracefully: SIGTERM to its process group, up to the
    // spec's stop grace, then SIGKILL to the group; reaps it, deletes its pid file and sends Exited.
    // A name that is not in the table does nothing. Never fails.
    void stop(std::string_view name);

    // Empties the job table at the end of a command. Jobs whose site (site_of_service) `keep`
    // accepts are let go: their processes keep running and their pid files stay. Every other job
    // is stopped as by stop(), the most recently started first. Never fails.
    void shutdown(const std::function<bool(std::string_view site)>& keep);
    // Stops every job.
    void shutdown();

    // A subscription to the service events sent from now on.
    EventSubscription subscribe();

    // The job of that name (started with ends_with_command) no longer ends when the command is
    // killed; it stays in the table. A name that is not in the table does nothing.
    void let_outlive(std::string_view name);

    // Whether the table holds a job of that name, and the process id of it.
    bool has_job(std::string_view name) const;
    std::optional<std::uint32_t> pid_of(std::string_view name) const;
    // The names in the table, in start order.
    std::vector<std::string> job_names() const;

private:
    std::shared_ptr<ServiceJob> take_job(std::string_view name);
    // The same with jobs_mutex_ already held.
    std::shared_ptr<ServiceJob> take_job_locked(std::string_view name);

    EventChannel events_;
    mutable std::mutex jobs_mutex_;
    // Start sequence number -> job; the order in which jobs are stopped at shutdown.
    std::map<std::uint64_t, std::shared_ptr<ServiceJob>> jobs_;
    std::uint64_t next_seq_ = 0;
};

}  // namespace fennox::supervisor
