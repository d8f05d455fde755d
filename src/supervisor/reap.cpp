#include "supervisor/reap.hpp"

#include <algorithm>
#include <csignal>

#include "platform/fd.hpp"
#include "platform/proc_info.hpp"
#include "platform/signals.hpp"
#include "platform/socket_owners.hpp"
#include "supervisor/log.hpp"

namespace fennox::supervisor {

namespace {

constexpr auto kKillWait = std::chrono::seconds(3);

void remove_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// The rule of who may be signalled: the processes that pass the leftover's identity checks.
platform::ServiceTest service_test(const LeftoverService& service) {
    return [identity = leftover_identity(service)](std::uint32_t pid) {
        return platform::process_has_identity(pid, identity);
    };
}

// Ends the trusted process `pinned`: its process group when every member of it is the service,
// else only the members that are, each by itself.
platform::GroupEnd end_trusted(const platform::PinnedProcess& pinned, const platform::ServiceTest& is_service,
                               const LeftoverService& service) {
    const auto ended = platform::end_service(pinned, is_service, service.stop_grace, kKillWait);
    if (ended.group_shared) {
        logger()->info("the service's process group holds other processes; ending only the service's pid={}",
                       pinned.pid());
    }
    return ended.end;
}

// The processes listening on the service's port that pass its identity checks. Reads only.
std::vector<std::uint32_t> port_listeners_of_service(const LeftoverService& service,
                                                     const platform::ServiceTest& is_service) {
    std::vector<std::uint32_t> pids;
    if (service.listening_port == 0) return pids;
    for (std::uint32_t pid : platform::listeners_on_port(service.listening_port)) {
        if (is_service(pid)) pids.push_back(pid);
    }
    return pids;
}

}  // namespace

platform::ProcessIdentity leftover_identity(const LeftoverService& service) {
    platform::ProcessIdentity identity{service.programs, service.program_names, service.program_names_inside,
                                       service.site_dir, service.folder_option};
    identity.listening_port = service.listening_port;
    identity.foreign_folders = service.foreign_folders;
    return identity;
}

std::optional<std::uint32_t> trusted_leftover_pid(const LeftoverService& service) {
    auto pid = platform::read_pid_file(service.pid_file);
    if (!pid || !platform::process_has_identity(*pid, leftover_identity(service))) return std::nullopt;
    return pid;
}

ReapOutcome reap_leftover_service(const LeftoverService& service) {
    auto text = platform::read_file(service.pid_file);
    if (!text) return ReapOutcome::NoFile;
    auto pid = parse_pid_text(*text);
    if (!pid) {
        remove_file(service.pid_file);
        return ReapOutcome::Stale;
    }
    // Pin the process before checking who it is, so the signals below cannot reach a process that
    // took over the id in between.
    auto pinned = platform::PinnedProcess::open(*pid);
    platform::GroupEnd end;
    const auto is_service = service_test(service);
    if (pinned && is_service(*pid) && pinned->alive()) {
        logger()->info("reaping a service left over from an earlier run pid={} file={}", *pid,
                       service.pid_file.string());
        end = end_trusted(*pinned, is_service, service);
    } else {
        auto members = platform::service_members_of_group(*pid, is_service);
        if (members.empty()) {
            remove_file(service.pid_file);
            return ReapOutcome::Stale;
        }
        logger()->info("reaping what a service left over from an earlier run pid={} file={} processes={}", *pid,
                       service.pid_file.string(), members.size());
        end = platform::end_processes(members, service.stop_grace, kKillWait);
    }
    if (end != platform::GroupEnd::Terminated) {
        logger()->info("leftover service did not stop within its grace; it was killed pid={}", *pid);
    }
    remove_file(service.pid_file);
    return end == platform::GroupEnd::Survived ? ReapOutcome::StillRunning : ReapOutcome::Ended;
}

std::vector<std::uint32_t> port_listeners(const LeftoverService& service) {
    return port_listeners_of_service(service, service_test(service));
}

std::vector<std::uint32_t> end_port_listeners(const LeftoverService& service) {
    const auto is_service = service_test(service);
    // Leaders of a group first: their workers (which hold the same socket) end with them, and are not
    // ended one by one before it (a master would start new ones).
    auto pids = port_listeners_of_service(service, is_service);
    std::ranges::stable_partition(pids, [](std::uint32_t pid) { return platform::leads_own_process_group(pid); });
    for (std::uint32_t pid : pids) {
        auto pinned = platform::PinnedProcess::open(pid);
        // Judged again once pinned: an id that changed hands meanwhile is never signalled.
        if (!pinned || !pinned->alive() || !is_service(pid)) continue;
        logger()->info("ending a service that no pid file names, found by its port pid={} port={}", pid,
                       service.listening_port);
        (void)end_trusted(*pinned, is_service, service);
    }
    return port_listeners_of_service(service, is_service);
}

}  // namespace fennox::supervisor
