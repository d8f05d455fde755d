#include "supervisor/supervisor.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <ranges>

#include "platform/dir_below.hpp"
#include "platform/os_error.hpp"
#include "platform/server_paths.hpp"
#include "platform/spawn.hpp"
#include "platform/tcp.hpp"
#include "supervisor/log.hpp"
#include "supervisor/output_tail.hpp"
#include "supervisor/port_holder.hpp"
#include "supervisor/readiness.hpp"
#include "supervisor/reap.hpp"
#include "supervisor/service_job.hpp"

namespace fennox::supervisor {

namespace {

constexpr std::size_t kEventSlots = 1024;

// Keeps the previous run's output in "<file>.1" and starts a fresh, empty file.
std::expected<void, SupervisorError> rotate_log(const std::filesystem::path& log) {
    if (auto started = platform::start_output_file(log); !started) {
        return std::unexpected(SupervisorError::io(started.error().message()));
    }
    return {};
}

// The folder of a service's logs, a real folder below its parent (the site folder) however it got
// there: a link in its place (wherever it leads) is removed first, never followed, like the
// site's other folders. The parent is made when missing.
std::expected<platform::UniqueFd, SupervisorError> open_log_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) {
        return std::unexpected(SupervisorError::io(
            fmt::format("creating {}: {}", dir.parent_path().string(), platform::os_error_text(ec))));
    }
    auto opened = platform::make_dir_below(dir.parent_path(), dir.filename());
    if (!opened) {
        return std::unexpected(
            SupervisorError::io(fmt::format("creating {}: {}", dir.string(), platform::os_error_text(opened.error()))));
    }
    return std::move(*opened);
}

// rotate_log for a file of the open log folder `dir`, which the new file is made in and returned from.
std::expected<platform::UniqueFd, SupervisorError> start_log_in(int dir, const std::filesystem::path& log) {
    auto started = platform::start_output_file_at(dir, log.filename().string(), log);
    if (!started) return std::unexpected(SupervisorError::io(started.error().message()));
    return std::move(*started);
}

}  // namespace

Supervisor::Supervisor() : events_(kEventSlots) {}

Supervisor::~Supervisor() { shutdown(); }

std::shared_ptr<ServiceJob> Supervisor::take_job_locked(std::string_view name) {
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
        if (it->second->name() == name) {
            auto job = std::move(it->second);
            jobs_.erase(it);
            return job;
        }
    }
    return nullptr;
}

std::shared_ptr<ServiceJob> Supervisor::take_job(std::string_view name) {
    std::lock_guard lock(jobs_mutex_);
    return take_job_locked(name);
}

std::expected<void, SupervisorError> Supervisor::start(ServiceSpec spec) {
    auto log = logger();
    // A second start of the same name replaces the running one.
    if (auto old = take_job(spec.name)) (void)old->stop(events_);

    std::error_code ec;
    auto program = std::filesystem::absolute(spec.program, ec);
    if (ec) program = spec.program;
    if (spec.pid_file) {
        std::vector<std::string> names = spec.program_names;
        names.push_back(program.filename().string());
        LeftoverService leftover{*spec.pid_file, {program}, std::move(names), spec.program_names_inside, spec.cwd,
                                 spec.stop_grace};
        leftover.folder_option = spec.folder_option;
        reap_leftover_service(leftover);
    }

    std::optional<std::regex> pattern;
    if (auto text = spec.readiness.pattern()) {
        auto compiled = compile_ready_pattern(*text);
        if (!compiled) return std::unexpected(compiled.error());
        pattern = std::move(*compiled);
    }
    // Someone else on the port would answer the readiness check in the service's place.
    if (auto addr = spec.readiness.tcp_addr(); addr && platform::probe_listen_addr(*addr) == EADDRINUSE) {
        auto error = SupervisorError::port_in_use(spec.name, addr->to_string(), port_holder_text(addr->port, spec.cwd));
        log->warn("{}", error.message());
        return std::unexpected(error);
    }

    auto logs = service_log_paths(spec);
    auto log_dir = open_log_dir(logs.stdout_log.parent_path());
    if (!log_dir) return std::unexpected(log_dir.error());
    auto stdout_file = start_log_in(log_dir->get(), logs.stdout_log);
    if (!stdout_file) return std::unexpected(stdout_file.error());
    auto stderr_file = start_log_in(log_dir->get(), logs.stderr_log);
    if (!stderr_file) return std::unexpected(stderr_file.error());
    // The leftover of an earlier run is gone by now, so no process still writes the old files.
    for (const auto& file : spec.own_logs) {
        if (file.parent_path() != logs.stdout_log.parent_path()) {
            if (auto rotated = rotate_log(file); !rotated) return std::unexpected(rotated.error());
        } else if (auto started = start_log_in(log_dir->get(), file); !started) {
            return std::unexpected(started.error());
        }
    }
    if (const auto failed = platform::clear_server_paths(spec.server_paths)) {
        return std::unexpected(SupervisorError::io(
            fmt::format("clearing {}: {}", failed->path.string(), platform::os_error_text(failed->err))));
    }
    OutputFollower output(spec.name, logs.stdout_log, logs.stderr_log, events_);

    platform::SpawnOptions options;
    options.program = program;
    options.args = spec.args;
    options.cwd = spec.cwd;
    options.env = spec.env;
    options.in = platform::Stdio::null();
    options.out = platform::Stdio::descriptor(stdout_file->get());
    options.err = platform::Stdio::descriptor(stderr_file->get());
    options.new_session = true;
    options.end_group_with_us = spec.ends_with_command;
    // A site's servers bind only their own ports, above 1024, and need no privilege. Their program
    // may carry one all the same (the runtime cache's nginx, granted the privileged ports for the
    // front proxy, which runs the same file): a process that took it on exec would be hidden from
    // its own user, and no later command could tell it for the site's.
    options.no_new_privileges = true;
    // The child writes its own pid file before it runs the program: were we killed right after the
    // fork, the next command still finds the service by it.
    if (spec.pid_file) {
        options.pid_file = *spec.pid_file;
        if (spec.pid_file->has_parent_path()) std::filesystem::create_directories(spec.pid_file->parent_path(), ec);
    }
    auto child = platform::spawn(options);
    if (!child) {
        if (spec.pid_file) std::filesystem::remove(*spec.pid_file, ec);
        auto error = SupervisorError::io(child.error().message());
        log->warn("service could not start service={} error={}", spec.name, error.message());
        return std::unexpected(error);
    }
    std::uint32_t pid = child->pid();
    log->info("started service service={} pid={}", spec.name, pid);
    events_.send(ServiceEvent::started(spec.name, pid));

    auto job = std::make_shared<ServiceJob>(spec.name, spec.pid_file, spec.stop_grace, std::move(*child));
    auto ready = job->wait_ready(spec.readiness, pattern, output);
    if (!ready) {
        log->warn("service failed to become ready service={} error={}", spec.name, ready.error().message());
        (void)job->stop(events_);
        events_.send(ServiceEvent::failed(spec.name, ready.error().message()));
        return std::unexpected(ready.error());
    }
    log->info("service ready service={}", spec.name);
    events_.send(ServiceEvent::ready(spec.name));

    std::shared_ptr<ServiceJob> displaced;
    {
        std::lock_guard lock(jobs_mutex_);
        displaced = take_job_locked(spec.name);
        jobs_.emplace(next_seq_++, job);
    }
    if (displaced) (void)displaced->stop(events_);
    return {};
}

void Supervisor::stop(std::string_view name) {
    if (auto job = take_job(name)) (void)job->stop(events_);
}

void Supervisor::shutdown(const std::function<bool(std::string_view site)>& keep) {
    std::map<std::uint64_t, std::shared_ptr<ServiceJob>> jobs;
    {
        std::lock_guard lock(jobs_mutex_);
        jobs.swap(jobs_);
    }
    // Newest first: a site's web server goes before its PHP and its database.
    for (auto& [seq, job] : std::views::reverse(jobs)) {
        auto site = site_of_service(job->name());
        if (site && keep && keep(*site)) {
            job->detach();
        } else {
            (void)job->stop(events_);
        }
    }
}

void Supervisor::shutdown() { shutdown(nullptr); }

EventSubscription Supervisor::subscribe() { return events_.subscribe(); }

bool Supervisor::has_job(std::string_view name) const { return pid_of(name).has_value(); }

std::optional<std::uint32_t> Supervisor::pid_of(std::string_view name) const {
    std::lock_guard lock(jobs_mutex_);
    for (const auto& [seq, job] : jobs_) {
        if (job->name() == name) return job->pid();
    }
    return std::nullopt;
}

void Supervisor::let_outlive(std::string_view name) {
    std::lock_guard lock(jobs_mutex_);
    for (const auto& [seq, job] : jobs_) {
        if (job->name() == name) job->let_outlive();
    }
}

std::vector<std::string> Supervisor::job_names() const {
    std::lock_guard lock(jobs_mutex_);
    std::vector<std::string> names;
    for (const auto& [seq, job] : jobs_) names.push_back(job->name());
    return names;
}

}  // namespace fennox::supervisor
