#include "router/old_proxy.hpp"

#include <algorithm>
#include <csignal>
#include <string>

#include "app/log.hpp"
#include "platform/fd.hpp"
#include "platform/pid_file.hpp"
#include "platform/proc_info.hpp"
#include "platform/process.hpp"
#include "platform/process_identity.hpp"
#include "platform/socket_owners.hpp"
#include "router/port_probe.hpp"

namespace fennox::router {

namespace {

// How long the old front proxy has to finish its requests and quit; then how long port 80 has to
// come free after its processes were ended.
constexpr auto kQuitLimit = std::chrono::seconds(4);
constexpr auto kKillLimit = std::chrono::seconds(2);
constexpr auto kTermGrace = std::chrono::seconds(1);
constexpr auto kKillWait = std::chrono::seconds(2);

void remove_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

bool any_alive(const OldProxy& proxy) {
    return std::ranges::any_of(proxy.processes, [](const platform::PinnedProcess& p) { return p.alive(); });
}

// A first look that costs one read of a link: only a program of the front proxy's file name can be
// one of its processes; the full identity check follows for those.
bool named_like_front_proxy(std::uint32_t pid, const platform::ProcessIdentity& identity) {
    const auto exe = platform::process_exe(pid);
    if (!exe) return false;
    const std::string name = exe->path.filename().string();
    return std::ranges::any_of(identity.programs, [&](const auto& program) { return program.filename() == name; }) ||
           std::ranges::any_of(identity.program_names,
                               [&](const std::string& wanted) { return platform::program_name_matches(wanted, name); });
}

}  // namespace

platform::ProcessIdentity front_proxy_identity(const std::filesystem::path& nginx_exe,
                                               const std::filesystem::path& prefix_dir) {
    // The runtime cache keeps each version in its own folder: {runtimes}/nginx/{version}/nginx.
    return platform::ProcessIdentity{{nginx_exe},
                                     {nginx_exe.filename().string()},
                                     nginx_exe.parent_path().parent_path(),
                                     prefix_dir,
                                     "-p"};
}

std::vector<std::uint32_t> OldProxy::pids() const {
    std::vector<std::uint32_t> out;
    for (const auto& process : processes) out.push_back(process.pid());
    return out;
}

bool OldProxy::is_part(std::uint32_t pid) const {
    // A process found counts only while it lives: once it has ended, its number may be another's.
    std::vector<std::uint32_t> found;
    for (const auto& process : processes) {
        if (process.alive()) found.push_back(process.pid());
    }
    if (std::ranges::find(found, pid) != found.end()) return true;
    // Also what cannot be looked into: a master started with the port capability, and the workers it
    // started (platform::process_has_identity).
    return platform::process_has_identity(pid, identity);
}

std::vector<std::uint32_t> front_proxy_pids(const platform::ProcessIdentity& identity) {
    std::vector<std::uint32_t> pids;
    for (std::uint32_t pid : platform::all_process_ids()) {
        if (named_like_front_proxy(pid, identity) && platform::process_has_identity(pid, identity)) pids.push_back(pid);
    }
    return pids;
}

std::optional<std::uint32_t> capable_master(const std::filesystem::path& pid_file,
                                            const platform::ProcessIdentity& identity) {
    const auto pid = platform::read_pid_file(pid_file);
    // What is left to see of it, its command line (nginx's title keeps its program and options),
    // tells it by the rule every hidden process of ours is told by.
    if (!pid || !platform::process_hidden(*pid) || !platform::process_has_identity(*pid, identity)) return std::nullopt;
    return pid;
}

OldProxy find_old_proxy(const std::filesystem::path& pid_file, const platform::ProcessIdentity& identity) {
    OldProxy proxy;
    proxy.identity = identity;
    for (std::uint32_t pid : front_proxy_pids(identity)) {
        auto pinned = platform::PinnedProcess::open(pid);
        // Checked again after pinning: the id cannot change hands between the check and the signals.
        if (pinned && platform::process_has_identity(pid, identity) && pinned->alive()) {
            proxy.processes.push_back(std::move(*pinned));
        }
    }
    if (proxy.empty()) {
        // Nothing to be seen may still be a front proxy started with the port capability; its master
        // alone is enough to end it (its workers quit with it).
        if (const auto pid = capable_master(pid_file, identity)) {
            auto pinned = platform::PinnedProcess::open(*pid);
            if (pinned && capable_master(pid_file, identity) == pid && pinned->alive()) {
                proxy.processes.push_back(std::move(*pinned));
            }
        }
    }
    if (auto text = platform::read_file(pid_file)) {
        const auto pid = platform::parse_pid_text(*text);
        const auto pids = proxy.pids();
        if (!pid || std::ranges::find(pids, *pid) == pids.end()) remove_file(pid_file);
    }
    return proxy;
}

std::vector<std::uint16_t> ports_held(const OldProxy& proxy) { return platform::listening_ports_of(proxy.pids()); }

void kill_process_tree(const OldProxy& proxy, const platform::PinnedProcess& process) {
    (void)platform::end_service(process, [&](std::uint32_t pid) { return proxy.is_part(pid); }, kTermGrace,
                                kKillWait);
}

void end_old_proxy(const OldProxy& proxy, const std::filesystem::path& pid_file) {
    // What "nginx -s quit" would do, without trusting the pid file and without needing a
    // configuration that still loads; a worker whose master is gone quits on the same signal.
    for (const auto& process : proxy.processes) process.signal(SIGQUIT);
    // Free ports are not enough: a master that exits deletes the pid file, and by then that file
    // would name the next front proxy.
    // Nor is a quitting master enough: its workers finish their requests first. What is left of the
    // proxy in the masters' process groups counts; another program there does not.
    auto gone = [&] {
        if (any_alive(proxy)) return false;
        return std::ranges::none_of(proxy.processes, [&](const platform::PinnedProcess& p) {
            const auto members = platform::process_group_members(p.pid());
            return std::ranges::any_of(members, [&](std::uint32_t member) { return proxy.is_part(member); });
        });
    };
    if (!platform::wait_until_gone(gone, kQuitLimit)) {
        log::warn("fennox_router", "front proxy did not release 80/443; signalling its process group",
                  {{"pid", std::to_string(proxy.processes.front().pid())}});
        for (const auto& process : proxy.processes) {
            // A master leads the process group its workers belong to, so ending its group ends
            // workers it started after the search as well.
            if (platform::leads_own_process_group(process.pid())) {
                kill_process_tree(proxy, process);
            } else if (process.alive()) {
                process.signal(SIGKILL);
            }
        }
        (void)platform::wait_until_gone([&] { return !any_alive(proxy) && probe_bind(80) != PortProbe::Busy; },
                                        kKillLimit);
    }
    remove_file(pid_file);
}

}  // namespace fennox::router
