#pragma once
// The description of one supervised process, as the site services hand it to the Supervisor.
// Plain values without behaviour; the supervisor takes a spec by value when it starts a service.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/socket_addr.hpp"
#include "platform/server_paths.hpp"

namespace fennox::supervisor {

using namespace std::chrono_literals;

// Readiness limits and stop graces of the site services.
inline constexpr std::chrono::milliseconds kDatabaseReadyTimeout = 30s;
inline constexpr std::chrono::milliseconds kServiceReadyTimeout = 15s;
inline constexpr std::chrono::milliseconds kDatabaseStopGrace = 10s;
inline constexpr std::chrono::milliseconds kServiceStopGrace = 5s;

using platform::SocketAddrV4;

// When a started process counts as ready. The time limit counts from the moment the supervisor
// starts waiting; the supervisor owns the deadline, the checks themselves have none.
struct Readiness {
    // Ready at once.
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    // Ready once a TCP connection to `addr` succeeds.
    struct Tcp {
        SocketAddrV4 addr;
        std::chrono::milliseconds timeout;
        friend bool operator==(const Tcp&, const Tcp&) = default;
    };
    // Ready once a line of the service's own output (either stream) contains a match of `pattern`
    // (an ECMAScript regular expression, searched anywhere in the line).
    struct LogLine {
        std::string pattern;
        std::chrono::milliseconds timeout;
        friend bool operator==(const LogLine&, const LogLine&) = default;
    };
    // Both of the above.
    struct TcpAndLogLine {
        std::string pattern;
        SocketAddrV4 addr;
        std::chrono::milliseconds timeout;
        friend bool operator==(const TcpAndLogLine&, const TcpAndLogLine&) = default;
    };

    std::variant<None, Tcp, LogLine, TcpAndLogLine> check = None{};

    static Readiness none() { return {None{}}; }
    static Readiness tcp(SocketAddrV4 addr, std::chrono::milliseconds timeout) { return {Tcp{addr, timeout}}; }
    static Readiness log_line(std::string pattern, std::chrono::milliseconds timeout) {
        return {LogLine{std::move(pattern), timeout}};
    }
    static Readiness tcp_and_log_line(std::string pattern, SocketAddrV4 addr, std::chrono::milliseconds timeout) {
        return {TcpAndLogLine{std::move(pattern), addr, timeout}};
    }

    // The time limit; none for `None`.
    std::optional<std::chrono::milliseconds> timeout() const;
    // The address a TCP check connects to, when it has one.
    std::optional<SocketAddrV4> tcp_addr() const;
    // The pattern of a log-line check, when it has one.
    std::optional<std::string> pattern() const;

    friend bool operator==(const Readiness&, const Readiness&) = default;
};

// One supervised process.
struct ServiceSpec {
    // "site:{}/{}" with the site name and the service word (see service_name); the key of the
    // supervisor's job table.
    std::string name;
    // The executable to start (a relative path is taken relative to our own working folder).
    std::filesystem::path program;
    // Its arguments, each passed as one argument; never through a shell.
    std::vector<std::string> args;
    // Its working folder; for site services the site folder. A leftover process named by the pid
    // file is trusted only when its working folder lies inside this folder.
    std::filesystem::path cwd;
    // Added to the environment the process inherits, in list order; a pair replaces an inherited
    // variable of the same name.
    std::vector<std::pair<std::string, std::string>> env;
    // Where the supervisor writes the process id and where it looks for a leftover process.
    std::optional<std::filesystem::path> pid_file;
    // File names a leftover process of this service may run under besides `program`'s own (which
    // counts from any folder inside `program_names_inside`: another version of the runtime): other builds of it,
    // such as "php-cgi" for a PHP service that now runs "php". See program_name_matches.
    std::vector<std::string> program_names;
    // The folder a leftover matched by file name must run from (the runtime cache). When empty only
    // `program` itself counts.
    std::filesystem::path program_names_inside;
    // The option after which `args` name `cwd` ("-p" for nginx's prefix), or empty: how a leftover
    // that the kernel hides from us (LeftoverService::folder_option) is known for the service.
    std::string folder_option;
    Readiness readiness;
    // How long a graceful stop (SIGTERM to the process group) may take before the group is killed.
    std::chrono::milliseconds stop_grace = kServiceStopGrace;
    // The folder of the output files (see service_log_paths); empty means `cwd`/"logs".
    std::filesystem::path log_dir;
    // Log files the process opens itself (a web server's access and error logs). Like the output
    // files, each start keeps the previous run's file in "<file>.1" (platform::start_output_file)
    // and begins an empty one, so a restart always starts small.
    std::vector<std::filesystem::path> own_logs;
    // Other paths the process opens by itself, following links as it does: its own pid file, its
    // socket, its temporary folders. Each is cleared before every start (platform::clear_server_path
    // with the kind given), so it never writes where a link standing there leads.
    std::vector<platform::ServerPathSpec> server_paths;
    // The process group ends with this command, however it ends (a kill included), unless the job
    // is let go first (Supervisor::let_outlive, or kept at shutdown): a server started only for one
    // step of a change, whose work is undone when the change does not finish.
    bool ends_with_command = false;

    friend bool operator==(const ServiceSpec&, const ServiceSpec&) = default;
};

// "site:{site}/{word}", the name of a site's service.
std::string service_name(std::string_view site, std::string_view word);

// The site of a name made by service_name ("site:blog/nginx" gives "blog"); none for other names.
std::optional<std::string_view> site_of_service(std::string_view name);

// The two output files of a service: one per stream in the log folder, named after the service
// word ("site:blog/nginx" gives "nginx.stdout.log" and "nginx.stderr.log"). The previous run's
// files are kept beside them with ".1" appended (platform::start_output_file).
struct ServiceLogPaths {
    std::filesystem::path stdout_log;
    std::filesystem::path stderr_log;
};
ServiceLogPaths service_log_paths(const ServiceSpec& spec);

}  // namespace fennox::supervisor
