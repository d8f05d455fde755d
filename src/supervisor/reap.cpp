#include "supervisor/reap.hpp"

#include "platform/fd.hpp"
#include "platform/process_identity.hpp"
#include "platform/signals.hpp"
#include "supervisor/log.hpp"

namespace fennox::supervisor {

namespace {

constexpr auto kKillWait = std::chrono::seconds(3);

platform::ProcessIdentity identity_of(const LeftoverService& service) {
    return platform::ProcessIdentity{service.programs, service.program_names, {}, service.site_dir};
}

void remove_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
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
    // Pin the process before checking who it is, so the signals below cannot reach a process that
    // took over the id in between.
    std::optional<platform::PinnedProcess> pinned;
    if (pid) pinned = platform::PinnedProcess::open(*pid);
    if (!pinned || !platform::process_has_identity(*pid, identity_of(service)) || !pinned->alive()) {
        remove_file(service.pid_file);
        return ReapOutcome::Stale;
    }

    logger()->info("reaping a service left over from an earlier run pid={} file={}", *pid,
                   service.pid_file.string());
    auto end = platform::end_process_group(*pinned, service.stop_grace, kKillWait);
    if (end != platform::GroupEnd::Terminated) {
        logger()->info("leftover service did not stop within its grace; its process group was killed pid={}", *pid);
    }
    remove_file(service.pid_file);
    return end == platform::GroupEnd::Survived ? ReapOutcome::StillRunning : ReapOutcome::Ended;
}

}  // namespace fennox::supervisor
