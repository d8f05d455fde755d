#pragma once
// The front proxy controller: keeps one nginx (the runtime cache's) serving router.conf for the
// current route list on 127.0.0.1:80 and 443. The process it starts outlives the run (detach); the
// next run finds it through logs/nginx.pid, ends it and starts its own. Within a run a further
// apply reloads the running process instead.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "platform/spawn.hpp"
#include "router/nginx_command.hpp"
#include "router/nginx_version.hpp"
#include "router/route_entry.hpp"
#include "router/router_error.hpp"

namespace fennox::router {

class Router {
public:
    // Touches neither nginx nor any file.
    Router(std::filesystem::path nginx_exe, std::filesystem::path prefix_dir);
    // A front proxy still held (not detached) is ended with its process group, and the ports are
    // free again on return.
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    const std::filesystem::path& nginx_exe() const { return nginx_exe_; }
    const std::filesystem::path& prefix_dir() const { return prefix_dir_; }
    // prefix_dir/conf/router.conf
    std::filesystem::path conf_path() const;
    // prefix_dir/logs/nginx.pid
    std::filesystem::path pid_path() const;

    // Renders the routes and replaces conf/router.conf through a fresh temporary file, creating the
    // conf, logs and temp folders. Io when a step fails; ConfigGeneration when a route holds a value
    // that may not go into the configuration.
    std::expected<std::filesystem::path, RouterError> write_router_conf(std::span<const RouteEntry> routes);

    // Brings the front proxy in line with the routes: reloads the process this run holds, or ends a
    // front proxy left by an earlier run and starts a new one (none for an empty route list). The
    // new one needs port 80, and 443 only when a route is served over TLS; when another program
    // holds a needed port that the old front proxy does not, PortsOccupied comes back before the
    // old one is touched, so it goes on serving. Once the old one is gone, the logs it wrote (every
    // site's requests pass through it) are cut back past 4 MiB, keeping their last lines as ".1".
    std::expected<void, RouterError> apply(std::span<const RouteEntry> routes);

    // Whether this front proxy (this run's or one an earlier run left; see old_proxy.hpp) listens on
    // the port: every socket listening there belongs to our user, and one of the front proxy's
    // processes holds it (or, for a front proxy whose descriptors are hidden from us, its master
    // runs). Another program holding it, another account's front proxy included, does not count.
    bool holds_port(std::uint16_t port) const;

    // Ends the front proxy an earlier run left, whatever its pid file says (see old_proxy.hpp).
    // Never fails.
    void stop_front_proxy();

    // The pid in logs/nginx.pid; none when the file is missing, unreadable or holds no pid.
    std::optional<std::uint32_t> read_router_pid() const;
    // Deletes logs/nginx.pid when it exists but holds no pid. The error of a failed deletion.
    std::error_code clear_stale_router_pid() const;
    // The last four lines of logs/error.log joined with "; " (empty when it cannot be read).
    std::string error_log_tail() const;

    // Gives up the running front proxy without ending it; logs/nginx.pid stays.
    void detach();

    // Whether the last start attempt found port 80 or 443 held by another program.
    bool ports_busy() const { return ports_busy_.load(); }

    // Whether the front proxy cannot bind 80 and 443 until its nginx is granted the port capability:
    // a bind of 80 or 443 is refused to this user for lack of permission, and the nginx carries no
    // grant of its own that takes effect when we start it (one an administrator gave it lets it bind
    // them whoever runs it, unless the kernel ignores it: see platform::binds_privileged_ports).
    bool needs_port_grant() const;

    // The version the executable reports, asked on first use and kept once known (an executable
    // that is not installed yet is asked again next time).
    NginxVersion nginx_version();

private:
    enum class Startup { Accepting, Exited, TimedOut };

    // Whether a front proxy may be running from the router folder while paths are cleared.
    enum class ProxyState { MayRun, Stopped };

    NginxCommand command();
    // The conf, logs and temp folders, each a real folder (a link in its place is removed), without
    // what killed writes left there.
    std::expected<void, RouterError> make_folders() const;
    // Clears what nginx opens by itself at the places the configuration names (platform::
    // clear_server_path): its pid file, its logs, its temporary folders.
    std::expected<void, RouterError> clear_server_paths(ProxyState state) const;
    // Alive check of the held process; an ended one is reaped and dropped.
    bool holds_live_proxy();
    // The master logs/nginx.pid names runs as us with the router folder as its prefix: how a front
    // proxy started with the port capability, whose program and descriptors we may not read, is seen.
    bool capable_front_proxy_runs() const;
    std::expected<void, RouterError> reload(std::span<const RouteEntry> routes);
    std::expected<void, RouterError> start(std::span<const RouteEntry> routes);
    std::expected<void, RouterError> spawn_and_wait(std::span<const RouteEntry> routes, bool tested);
    Startup wait_until_accepting(platform::ChildProcess& child, std::uint16_t port);

    std::filesystem::path nginx_exe_;
    std::filesystem::path prefix_dir_;
    std::mutex child_mutex_;
    std::optional<platform::ChildProcess> child_;
    std::atomic<bool> ports_busy_{false};
    std::mutex version_mutex_;
    std::optional<NginxVersion> version_;
};

}  // namespace fennox::router
