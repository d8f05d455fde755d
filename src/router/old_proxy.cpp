#include "router/old_proxy.hpp"

#include <csignal>
#include <string>
#include <thread>

#include "app/log.hpp"
#include "platform/fd.hpp"
#include "platform/pid_file.hpp"
#include "router/port_probe.hpp"

namespace fennox::router {

namespace {

constexpr auto kStep = std::chrono::milliseconds(20);
// How long the old front proxy has to finish its requests and quit; then how long port 80 has to
// come free after its process group was ended.
constexpr auto kQuitLimit = std::chrono::seconds(4);
constexpr auto kKillLimit = std::chrono::seconds(2);
constexpr auto kTermGrace = std::chrono::seconds(1);
constexpr auto kKillWait = std::chrono::seconds(2);

void remove_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace

platform::ProcessIdentity front_proxy_identity(const std::filesystem::path& nginx_exe,
                                               const std::filesystem::path& prefix_dir) {
    // The runtime cache keeps each version in its own folder: {runtimes}/nginx/{version}/nginx.
    return platform::ProcessIdentity{
        {nginx_exe}, {nginx_exe.filename().string()}, nginx_exe.parent_path().parent_path(), prefix_dir};
}

std::optional<platform::PinnedProcess> find_old_proxy(const std::filesystem::path& pid_file,
                                                      const platform::ProcessIdentity& identity) {
    auto text = platform::read_file(pid_file);
    if (!text) return std::nullopt;
    auto pid = platform::parse_pid_text(*text);
    std::optional<platform::PinnedProcess> pinned;
    if (pid) pinned = platform::PinnedProcess::open(*pid);
    // Checked after pinning: the id cannot change hands between the check and the signals.
    if (!pinned || !platform::process_has_identity(*pid, identity) || !pinned->alive()) {
        remove_file(pid_file);
        return std::nullopt;
    }
    return pinned;
}

void kill_process_tree(const platform::PinnedProcess& process) {
    (void)platform::end_process_group(process, kTermGrace, kKillWait);
}

void end_old_proxy(const platform::PinnedProcess& proxy, const std::filesystem::path& pid_file) {
    // What "nginx -s quit" would do, without trusting the pid file a second time and without
    // needing a configuration that still loads.
    proxy.signal(SIGQUIT);
    // Free ports are not enough: a master that exits deletes the pid file, and by then that file
    // would name the next front proxy.
    auto gone = [&] { return !platform::process_group_alive(proxy.pid()) && !proxy.alive(); };
    const auto deadline = std::chrono::steady_clock::now() + kQuitLimit;
    while (!gone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kStep);
    if (!gone()) {
        log::warn("fennox_router", "front proxy did not release 80/443; signalling its process group",
                  {{"pid", std::to_string(proxy.pid())}});
        kill_process_tree(proxy);
        const auto kill_deadline = std::chrono::steady_clock::now() + kKillLimit;
        while (probe_bind(80) == PortProbe::Busy && std::chrono::steady_clock::now() < kill_deadline) {
            std::this_thread::sleep_for(kStep);
        }
    }
    remove_file(pid_file);
}

}  // namespace fennox::router
