#include "supervisor/reap.hpp"

#include <algorithm>
#include <csignal>

#include "platform/fd.hpp"
#include "platform/proc_info.hpp"
#include "platform/signals.hpp"
#include "supervisor/log.hpp"

namespace fennox::supervisor {

namespace {

constexpr auto kKillWait = std::chrono::seconds(3);

platform::ProcessIdentity identity_of(const LeftoverService& service) {
    return platform::ProcessIdentity{service.programs, service.program_names, service.program_names_inside,
                                     service.site_dir};
}

void remove_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

bool any_alive(const std::vector<platform::PinnedProcess>& members) {
    return std::ranges::any_of(members, [](const auto& m) { return m.alive(); });
}

bool wait_until_gone(const std::vector<platform::PinnedProcess>& members, std::chrono::milliseconds limit) {
    return platform::wait_until_gone([&] { return !any_alive(members); }, limit);
}

// The live members of process group `pgid` that are the service, each pinned before it is judged.
// The id of a process group is not handed to a new process while the group has members, so these
// are what the service started; members that are not the service are left alone.
std::vector<platform::PinnedProcess> service_members_of_group(std::uint32_t pgid, const LeftoverService& service) {
    std::vector<platform::PinnedProcess> members;
    auto identity = identity_of(service);
    for (auto member : platform::process_group_members(pgid)) {
        auto pinned = platform::PinnedProcess::open(member);
        if (pinned && platform::process_has_identity(member, identity) && pinned->alive()) {
            members.push_back(std::move(*pinned));
        }
    }
    return members;
}

// Whether every live member of the group that `pid` leads is the service. A process that merely
// shares the group (a program the user started from a shell whose group it joined) must not get
// the group's signals.
bool whole_group_is_service(std::uint32_t pid, const LeftoverService& service) {
    auto identity = identity_of(service);
    return std::ranges::all_of(platform::process_group_members(pid),
                               [&](std::uint32_t member) { return platform::process_has_identity(member, identity); });
}

// SIGTERM, the grace, then SIGKILL and the kill wait, to each pinned member.
platform::GroupEnd end_members(const std::vector<platform::PinnedProcess>& members, std::chrono::milliseconds grace) {
    for (const auto& member : members) member.signal(SIGTERM);
    if (wait_until_gone(members, grace)) return platform::GroupEnd::Terminated;
    for (const auto& member : members) member.signal(SIGKILL);
    return wait_until_gone(members, kKillWait) ? platform::GroupEnd::Killed : platform::GroupEnd::Survived;
}

}  // namespace

std::optional<std::uint32_t> trusted_leftover_pid(const LeftoverService& service) {
    auto pid = platform::read_pid_file(service.pid_file);
    if (!pid || !platform::process_has_identity(*pid, identity_of(service))) return std::nullopt;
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
    if (pinned && platform::process_has_identity(*pid, identity_of(service)) && pinned->alive()) {
        logger()->info("reaping a service left over from an earlier run pid={} file={}", *pid,
                       service.pid_file.string());
        if (!platform::leads_own_process_group(*pid) || whole_group_is_service(*pid, service)) {
            end = platform::end_process_group(*pinned, service.stop_grace, kKillWait);
        } else {
            auto members = service_members_of_group(*pid, service);
            logger()->info("the service's process group holds other processes; ending only the service's pid={}",
                           *pid);
            end = end_members(members, service.stop_grace);
        }
    } else {
        auto members = service_members_of_group(*pid, service);
        if (members.empty()) {
            remove_file(service.pid_file);
            return ReapOutcome::Stale;
        }
        logger()->info("reaping what a service left over from an earlier run pid={} file={} processes={}", *pid,
                       service.pid_file.string(), members.size());
        end = end_members(members, service.stop_grace);
    }
    if (end != platform::GroupEnd::Terminated) {
        logger()->info("leftover service did not stop within its grace; it was killed pid={}", *pid);
    }
    remove_file(service.pid_file);
    return end == platform::GroupEnd::Survived ? ReapOutcome::StillRunning : ReapOutcome::Ended;
}

}  // namespace fennox::supervisor
