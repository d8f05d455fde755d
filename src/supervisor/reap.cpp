#include "supervisor/reap.hpp"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <fmt/format.h>
#include <thread>

#include "platform/fd.hpp"
#include "platform/proc_info.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "supervisor/log.hpp"

namespace fennox::supervisor {

namespace {

constexpr auto kReapStep = std::chrono::milliseconds(20);
constexpr auto kKillWait = std::chrono::seconds(3);

std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    if (ec) return path.lexically_normal();
    auto canon = std::filesystem::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : canon;
}

bool runs_expected_program(std::uint32_t pid, const LeftoverService& service) {
    auto exe = platform::process_exe(pid);
    if (!exe) return false;
    for (const auto& program : service.programs) {
        if (resolved(program) == exe->path) return true;
    }
    std::string file_name = exe->path.filename().string();
    for (const auto& name : service.program_names) {
        if (program_name_matches(name, file_name)) return true;
    }
    return false;
}

bool is_trusted(std::uint32_t pid, const LeftoverService& service) {
    if (!platform::process_alive(pid)) return false;
    auto uids = platform::process_uids(pid);
    auto me = platform::current_uid();
    if (!uids || uids->real != me || uids->effective != me) return false;
    if (!runs_expected_program(pid, service)) return false;
    auto cwd = platform::process_cwd(pid);
    if (!cwd || service.site_dir.empty()) return false;
    return platform::path_inside(*cwd, resolved(service.site_dir));
}

void remove_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

template <typename Alive>
bool wait_until_gone(Alive alive, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!alive()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kReapStep);
    }
}

// Asks, waits up to the grace, then kills; true when everything is gone.
template <typename Alive, typename Send>
bool end_gracefully(const LeftoverService& service, std::uint32_t pid, Alive alive, Send send) {
    send(SIGTERM);
    if (wait_until_gone(alive, service.stop_grace)) return true;
    logger()->info("leftover service did not stop within its grace; killing it pid={}", pid);
    send(SIGKILL);
    return wait_until_gone(alive, kKillWait);
}

// The live members of process group `pgid` that are the service, each pinned before it is judged.
std::vector<platform::PinnedProcess> service_members_of_group(std::uint32_t pgid, const LeftoverService& service) {
    std::vector<platform::PinnedProcess> members;
    for (auto member : platform::process_group_members(pgid)) {
        auto pinned = platform::PinnedProcess::open(member);
        if (pinned && is_trusted(member, service) && pinned->alive()) members.push_back(std::move(*pinned));
    }
    return members;
}

}  // namespace

bool program_name_matches(std::string_view name, std::string_view file_name) {
    if (name.empty() || !file_name.starts_with(name)) return false;
    std::string_view version = file_name.substr(name.size());
    if (version.empty()) return true;
    if (version.front() < '0' || version.front() > '9') return false;
    return version.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::optional<std::uint32_t> parse_pid_text(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(space) - first + 1);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

int write_pid_file(const std::filesystem::path& pid_file, std::uint32_t pid) {
    std::error_code ec;
    if (pid_file.has_parent_path()) std::filesystem::create_directories(pid_file.parent_path(), ec);
    auto tmp = pid_file;
    tmp += fmt::format(".tmp{}", ::getpid());
    {
        auto fd = platform::open_cloexec(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!fd) return fd.error();
        if (int e = platform::write_all(fd->get(), std::to_string(pid)); e != 0) {
            remove_file(tmp);
            return e;
        }
    }
    std::filesystem::rename(tmp, pid_file, ec);
    if (ec) {
        remove_file(tmp);
        return ec.value();
    }
    return 0;
}

std::optional<std::uint32_t> trusted_leftover_pid(const LeftoverService& service) {
    auto text = platform::read_file(service.pid_file);
    if (!text) return std::nullopt;
    auto pid = parse_pid_text(*text);
    if (!pid || !is_trusted(*pid, service)) return std::nullopt;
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
    bool gone = false;
    if (pinned && is_trusted(*pid, service) && pinned->alive()) {
        logger()->info("reaping a service left over from an earlier run pid={} file={}", *pid,
                       service.pid_file.string());
        // Services run as leaders of their own process group; signal the whole group then, else
        // the process alone.
        auto stat = platform::process_stat(*pid);
        bool leads_group = stat && stat->pgid == static_cast<std::int64_t>(*pid);
        gone = end_gracefully(
            service, *pid, [&] { return leads_group ? platform::process_group_alive(*pid) : pinned->alive(); },
            [&](int sig) {
                pinned->signal(sig);
                if (leads_group) platform::signal_group(*pid, sig);
            });
    } else {
        // The id of a process group is not handed to a new process while the group has members,
        // so these are what the service started. Members that are not the service are left alone.
        auto members = service_members_of_group(*pid, service);
        if (members.empty()) {
            remove_file(service.pid_file);
            return ReapOutcome::Stale;
        }
        logger()->info("reaping what a service left over from an earlier run pid={} file={} processes={}", *pid,
                       service.pid_file.string(), members.size());
        gone = end_gracefully(
            service, *pid,
            [&] { return std::ranges::any_of(members, [](const auto& m) { return m.alive(); }); },
            [&](int sig) {
                for (const auto& member : members) member.signal(sig);
            });
    }
    remove_file(service.pid_file);
    return gone ? ReapOutcome::Ended : ReapOutcome::StillRunning;
}

}  // namespace fennox::supervisor
