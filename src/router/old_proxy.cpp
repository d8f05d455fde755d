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

constexpr auto kStep = std::chrono::milliseconds(100);
constexpr int kQuitTries = 40;
constexpr int kKillTries = 20;
constexpr auto kTermGrace = std::chrono::seconds(1);
constexpr auto kKillWait = std::chrono::seconds(2);

void remove_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

bool both_ports_free() {
    return probe_bind(443) != PortProbe::Busy && probe_bind(80) != PortProbe::Busy;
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
    bool released = false;
    for (int attempt = 0; attempt < kQuitTries; ++attempt) {
        if (both_ports_free()) {
            released = true;
            break;
        }
        // Gone, yet a port is still held: another program has it, and no wait will change that.
        if (!platform::process_group_alive(proxy.pid()) && !proxy.alive()) {
            released = true;
            break;
        }
        std::this_thread::sleep_for(kStep);
    }
    if (!released) {
        log::warn("fennox_router", "front proxy did not release 80/443; signalling its process group",
                  {{"pid", std::to_string(proxy.pid())}});
        kill_process_tree(proxy);
        for (int attempt = 0; attempt < kKillTries && probe_bind(80) == PortProbe::Busy; ++attempt) {
            std::this_thread::sleep_for(kStep);
        }
    }
    remove_file(pid_file);
}

}  // namespace fennox::router
