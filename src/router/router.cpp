#include "router/router.hpp"

#include <algorithm>
#include <csignal>
#include <fmt/format.h>
#include <iterator>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/dir_below.hpp"
#include "platform/fd.hpp"
#include "platform/file_capability.hpp"
#include "platform/os_error.hpp"
#include "platform/pid_file.hpp"
#include "platform/private_dir.hpp"
#include "platform/proc_info.hpp"
#include "platform/server_paths.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "platform/socket_owners.hpp"
#include "platform/tcp.hpp"
#include "router/nginx_output.hpp"
#include "router/old_proxy.hpp"
#include "router/port_probe.hpp"
#include "router/router_conf.hpp"
#include "supervisor/log_cap.hpp"

namespace fennox::router {

namespace fs = std::filesystem;

namespace {

constexpr auto kAcceptLimit = std::chrono::seconds(10);
// A started nginx that cannot bind (a port taken, no permission) exits within milliseconds; a
// coarse step would be waited in full before that shows.
constexpr auto kAcceptStep = std::chrono::milliseconds(10);
constexpr auto kGroupGoneLimit = std::chrono::seconds(2);
// Below the router folder.
const fs::path kConfFile = "conf/router.conf";
const fs::path kPidFile = "logs/nginx.pid";
constexpr std::size_t kTailLines = 4;
// Only the end of the error log is read (it is cut back past 4 MiB, see start).
constexpr std::size_t kTailBytes = 64 * 1024;

fs::path absolute_or_same(const fs::path& path) {
    std::error_code ec;
    auto abs = fs::absolute(path, ec);
    return ec ? path : abs.lexically_normal();
}

// Kills the process group of a started nginx and waits until none of it is left: its workers hold
// the listening sockets as long as they live.
void end_started(platform::ChildProcess& child) {
    child.signal_group(SIGKILL);
    (void)child.wait();
    (void)platform::wait_until_gone([&] { return !child.group_alive(); }, kGroupGoneLimit);
}

RouterError io_error(std::string_view step, const fs::path& path, int errnum) {
    return RouterError::io(fmt::format("{} {}: {}", step, path.string(), platform::os_error_text(errnum)));
}

}  // namespace

Router::Router(fs::path nginx_exe, fs::path prefix_dir)
    : nginx_exe_(absolute_or_same(nginx_exe)), prefix_dir_(absolute_or_same(prefix_dir)) {}

Router::~Router() {
    std::lock_guard lock(child_mutex_);
    if (child_) end_started(*child_);
}

fs::path Router::conf_path() const { return prefix_dir_ / kConfFile; }

fs::path Router::pid_path() const { return prefix_dir_ / kPidFile; }

NginxVersion Router::nginx_version() {
    // The executable, not the folder it was installed under, says what it is.
    std::lock_guard lock(version_mutex_);
    if (!version_) version_ = query_nginx_version(nginx_exe_);
    return version_.value_or(kUnknownNginxVersion);
}

NginxCommand Router::command() {
    return NginxCommand{nginx_exe_, prefix_dir_, conf_path(), nginx_version(), ::geteuid() == 0};
}

std::expected<fs::path, RouterError> Router::write_router_conf(std::span<const RouteEntry> routes) {
    for (const auto& route : routes) {
        if (auto ok = check_route(route); !ok) return std::unexpected(RouterError::config_generation(ok.error()));
    }
    const std::string text = render_router_conf(routes, nginx_version());
    if (auto made = make_folders(); !made) return std::unexpected(made.error());
    // A fresh temporary file moved into place: a link standing at the configuration's place (or
    // where a temporary file once was) is replaced, never written through, and so is a folder
    // swapped for a link.
    const fs::path conf = conf_path();
    if (int e = platform::write_file_atomic_below(prefix_dir_, kConfFile, text, 0644); e != 0) {
        return std::unexpected(io_error("writing", conf, e));
    }
    // Every later nginx command (a test, a reload, a start) opens the files the configuration names.
    if (auto cleared = clear_server_paths(ProxyState::MayRun); !cleared) return std::unexpected(cleared.error());
    return conf;
}

std::expected<void, RouterError> Router::make_folders() const {
    std::error_code ec;
    fs::create_directories(prefix_dir_, ec);
    if (ec) return std::unexpected(io_error("creating", prefix_dir_, ec.value()));
    // The router folder's own folders are real folders: whatever stood in their place (a link,
    // wherever it leads) is removed first.
    for (const char* folder : {"conf", "logs", "temp"}) {
        if (auto dir = platform::make_dir_below(prefix_dir_, folder); !dir) {
            return std::unexpected(io_error("creating", prefix_dir_ / folder, dir.error()));
        }
    }
    // What a killed write of the configuration, the pid file or a log's ".1" left: the router
    // folder's files are all fennox's or nginx's.
    for (const char* folder : {"conf", "logs"}) {
        (void)platform::remove_staged_leftovers(prefix_dir_, folder, [](std::string_view) { return true; });
    }
    return {};
}

std::expected<void, RouterError> Router::clear_server_paths(ProxyState state) const {
    using platform::ServerPath;
    // While a front proxy may run, its pid file and logs are its own: only what is not a plain file
    // with one name goes. Before a start nothing runs, and the pid file goes whatever it is.
    std::vector<platform::ServerPathSpec> places = {
        {pid_path(), state == ProxyState::Stopped ? ServerPath::Scratch : ServerPath::Kept},
        {prefix_dir_ / "logs" / "error.log", ServerPath::Kept},
        {prefix_dir_ / "logs" / "access.log", ServerPath::Kept},
    };
    for (const char* folder : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        places.push_back({prefix_dir_ / "temp" / folder, ServerPath::Folder});
    }
    if (const auto failed = platform::clear_server_paths(places)) {
        return std::unexpected(io_error("clearing", failed->path, failed->err));
    }
    return {};
}

std::optional<std::uint32_t> Router::read_router_pid() const { return platform::read_pid_file(pid_path()); }

std::error_code Router::clear_stale_router_pid() const {
    std::error_code ec;
    const fs::path file = pid_path();
    if (!fs::exists(fs::symlink_status(file, ec)) || read_router_pid()) return {};
    fs::remove(file, ec);
    return ec;
}

std::string Router::error_log_tail() const {
    auto text = platform::read_file_tail(prefix_dir_ / "logs" / "error.log", kTailBytes);
    if (!text) return {};
    std::string_view view = *text;
    // A read that starts inside the file starts inside a line.
    if (text->size() == kTailBytes) {
        auto first_end = view.find('\n');
        view.remove_prefix(first_end == std::string_view::npos ? 0 : first_end + 1);
    }
    return last_lines(utf8_lossy(view), kTailLines);
}

bool Router::holds_port(std::uint16_t port) const {
    // Every socket on the port must be ours: another account listening there (too) gets requests.
    const auto owners = platform::listening_socket_owners(port);
    if (owners.empty()) return false;
    const std::uint32_t own = platform::effective_uid();
    if (std::ranges::any_of(owners, [&](std::uint32_t uid) { return uid != own; })) return false;
    // Our own socket: when the front proxy's processes can be looked into, one of them holds it. A
    // front proxy granted the port capability cannot be (the kernel hides its descriptors and its
    // program from us); then the socket's owner and the master the pid file names tell.
    const auto pids = front_proxy_pids(front_proxy_identity(nginx_exe_, prefix_dir_));
    if (pids.empty()) return capable_front_proxy_runs();
    const auto held = platform::listening_ports_of(pids);
    return std::ranges::find(held, port) != held.end();
}

bool Router::capable_front_proxy_runs() const {
    return capable_master(pid_path(), front_proxy_identity(nginx_exe_, prefix_dir_)).has_value();
}

bool Router::needs_port_grant() const {
    const bool refused = probe_bind(80) == PortProbe::NeedsPermission || probe_bind(443) == PortProbe::NeedsPermission;
    return refused && !platform::binds_privileged_ports(nginx_exe_);
}

void Router::stop_front_proxy() {
    const OldProxy old = find_old_proxy(pid_path(), front_proxy_identity(nginx_exe_, prefix_dir_));
    if (!old.empty()) end_old_proxy(old, pid_path());
}

void Router::detach() {
    std::lock_guard lock(child_mutex_);
    if (child_) {
        child_->release();
        child_.reset();
    }
}

bool Router::holds_live_proxy() {
    std::lock_guard lock(child_mutex_);
    if (!child_) return false;
    auto ended = child_->try_wait();
    if (!ended || !*ended) return true;
    // The master is gone; workers it left would keep the ports.
    end_started(*child_);
    child_.reset();
    return false;
}

std::expected<void, RouterError> Router::apply(std::span<const RouteEntry> routes) {
    return holds_live_proxy() ? reload(routes) : start(routes);
}

std::expected<void, RouterError> Router::reload(std::span<const RouteEntry> routes) {
    if (ports_busy_.load()) return {};
    if (auto written = write_router_conf(routes); !written) return std::unexpected(written.error());
    const NginxCommand nginx = command();
    if (auto tested = nginx.test(); !tested) return tested;
    std::lock_guard lock(child_mutex_);
    if (!child_ || child_->status()) {
        return std::unexpected(RouterError::start_failed("no front proxy is running to reload"));
    }
    const std::uint32_t pid = child_->pid();
    // The next run finds the front proxy by its pid file ("nginx -t" just left an empty one).
    (void)platform::write_pid_file_below(prefix_dir_, kPidFile, pid);
    // The master is our own child, not yet reaped, so its id is still its own: it is told to
    // reload directly, as "nginx -s reload" would through whatever the pid file's path leads to.
    if (int err = platform::signal_process(pid, SIGHUP); err != 0) {
        if (err == EPERM) return std::unexpected(RouterError::needs_permission());
        return std::unexpected(RouterError::reload_failed(platform::os_error_text(err)));
    }
    return {};
}

std::expected<void, RouterError> Router::start(std::span<const RouteEntry> routes) {
    const OldProxy old = find_old_proxy(pid_path(), front_proxy_identity(nginx_exe_, prefix_dir_));
    // Port 80 for any route, 443 only when a server block will be served over TLS.
    std::vector<std::uint16_t> needed;
    if (!routes.empty()) needed.push_back(80);
    if (std::ranges::any_of(routes, serves_tls)) needed.push_back(443);
    // A bind refused for lack of permission (an ordinary user's, below 1024) says nothing about who
    // holds the port, so the listening sockets tell as well: another account's always counts, and
    // once no front proxy of ours is left to hold the port, any listener does.
    auto held_by_another = [&](const std::vector<std::uint16_t>& ports, bool ours_may_listen) {
        const std::uint32_t me = platform::effective_uid();
        const bool busy = std::ranges::any_of(ports, [&](std::uint16_t port) {
            if (probe_bind(port) == PortProbe::Busy) return true;
            const auto owners = platform::listening_socket_owners(port);
            if (!ours_may_listen) return !owners.empty();
            return std::ranges::any_of(owners, [&](std::uint32_t uid) { return uid != me; });
        });
        ports_busy_.store(busy);
        return busy;
    };

    bool written = false;
    if (!old.empty() && !routes.empty()) {
        // A configuration nginx refuses must not cost the sites the front proxy that serves them;
        // nor may a port that another program holds.
        if (auto conf = write_router_conf(routes); !conf) return std::unexpected(conf.error());
        if (auto tested = command().test(); !tested) return tested;
        written = true;
        const auto held = ports_held(old);
        std::vector<std::uint16_t> others;
        std::ranges::copy_if(needed, std::back_inserter(others),
                             [&](std::uint16_t port) { return std::ranges::find(held, port) == held.end(); });
        // A front proxy whose descriptors are hidden from us holds its ports unseen: only another
        // account's listener tells for sure that a port is not its.
        if (held_by_another(others, true)) return std::unexpected(RouterError::ports_occupied());
    }
    if (!old.empty()) end_old_proxy(old, pid_path());
    // Every request to every site passes through the front proxy and lands in its access log. Its
    // logs are cut back now, while no front proxy should run to write them. What of one still does
    // (it did not end in time) is held still for the cut when it is a front proxy of ours, also one
    // whose files are hidden from us (a master started with the port capability, and its workers);
    // anything else that writes them leaves them for a later run.
    platform::LogWriterRule writers;
    writers.folder = prefix_dir_;
    writers.may_pause = [&old](std::uint32_t pid) { return old.is_part(pid); };
    (void)supervisor::cap_log_files(prefix_dir_ / "logs", writers);

    if (held_by_another(needed, false)) return std::unexpected(RouterError::ports_occupied());
    if (routes.empty()) return {};
    if (!written) {
        if (auto conf = write_router_conf(routes); !conf) return std::unexpected(conf.error());
    }
    return spawn_and_wait(routes, written);
}

std::expected<void, RouterError> Router::spawn_and_wait(std::span<const RouteEntry> routes, bool tested) {
    // Nothing runs from the router folder now: whatever stands where nginx writes by itself goes
    // ("nginx -t" also left an empty pid file where there was none).
    if (auto made = make_folders(); !made) return std::unexpected(made.error());
    if (auto cleared = clear_server_paths(ProxyState::Stopped); !cleared) return std::unexpected(cleared.error());
    // The output files are made in the logs folder as opened now, below the router folder without
    // following a link, and nginx gets them open: a link put in the folder's place meanwhile leads
    // nowhere they go.
    auto logs = platform::open_dir_below(prefix_dir_, "logs");
    if (!logs) return std::unexpected(io_error("opening", prefix_dir_ / "logs", logs.error()));
    std::vector<platform::UniqueFd> outputs;
    for (const char* name : {"nginx.stdout.log", "nginx.stderr.log"}) {
        auto ready = platform::start_output_file_at(logs->get(), name, prefix_dir_ / "logs" / name);
        if (!ready) return std::unexpected(RouterError::io(ready.error().message()));
        outputs.push_back(std::move(*ready));
    }
    const NginxCommand nginx = command();
    platform::SpawnOptions options;
    options.program = nginx_exe_;
    options.args = nginx.args();
    // The working folder is part of how a later run recognises its front proxy.
    options.cwd = prefix_dir_;
    options.in = platform::Stdio::null();
    options.out = platform::Stdio::descriptor(outputs[0].get());
    options.err = platform::Stdio::descriptor(outputs[1].get());
    options.new_session = true;
    auto child = platform::spawn(options);
    if (!child) return std::unexpected(RouterError::io(child.error().message()));

    const bool tls = std::ranges::any_of(routes, serves_tls);
    const std::uint16_t port = tls ? 443 : 80;
    switch (wait_until_accepting(*child, port)) {
        case Startup::Accepting: {
            (void)platform::write_pid_file_below(prefix_dir_, kPidFile, child->pid());
            std::lock_guard lock(child_mutex_);
            child_ = std::move(*child);
            return {};
        }
        case Startup::Exited: {
            if (!tested) {
                // Started without a separate test: ask nginx now whether it was the configuration.
                if (auto verdict = nginx.test(); !verdict) return verdict;
            }
            std::string tail = error_log_tail();
            if (names_permission_failure(tail)) return std::unexpected(RouterError::needs_permission());
            return std::unexpected(RouterError::start_failed(tail.empty() ? "nginx exited during startup" : tail));
        }
        case Startup::TimedOut: {
            end_started(*child);
            return std::unexpected(RouterError::start_failed(
                fmt::format("nginx did not start accepting on {} in time. {}", port, error_log_tail())));
        }
    }
    return std::unexpected(RouterError::start_failed("nginx exited during startup"));
}

Router::Startup Router::wait_until_accepting(platform::ChildProcess& child, std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + kAcceptLimit;
    for (;;) {
        auto ended = child.try_wait();
        if (ended && *ended) return Startup::Exited;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return Startup::TimedOut;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Whoever answers must be the new nginx, not a listener that kept it from binding (nginx
        // retries a refused bind for a while before it gives up). nginx writes its pid file only
        // once it holds all its listening sockets.
        if (platform::tcp_connect_once(platform::SocketAddrV4::loopback(port), left) == 0 &&
            read_router_pid() == child.pid()) {
            return Startup::Accepting;
        }
        now = std::chrono::steady_clock::now();
        if (now >= deadline) return Startup::TimedOut;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kAcceptStep, deadline - now));
    }
}

}  // namespace fennox::router
