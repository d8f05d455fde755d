#include "services/site_services.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "platform/process_identity.hpp"
#include "platform/tcp.hpp"
#include "services/db_init.hpp"
#include "services/db_provision.hpp"
#include "services/engines.hpp"
#include "services/service_specs.hpp"
#include "services/site_config.hpp"
#include "services/site_paths.hpp"
#include "supervisor/log_cap.hpp"

namespace fennox::services {

namespace {

struct StopEntry {
    const char* word;
    const char* pid_stem;
};

constexpr std::string_view kDatabaseWord = "mariadb";
constexpr std::string_view kPhpWord = "php-cgi";
// A loopback connection is taken or refused at once; this only bounds a server that hangs.
constexpr std::chrono::milliseconds kLiveProbeTimeout{2000};

// Front to back, so nothing is left that still talks to a service already gone; the database last.
constexpr StopEntry kStopOrder[] = {
    {"mailpit", "mailpit"}, {"nginx", "nginx"}, {"apache", "apache"}, {"php-cgi", "php"}, {"mariadb", "mariadb"},
};

}  // namespace

std::vector<supervisor::LeftoverService> site_leftovers(const SiteRuntimeEnv& env) {
    return site_leftovers(env.site_dir, env.runtimes_dir);
}

std::vector<supervisor::LeftoverService> site_leftovers(const std::filesystem::path& site_dir,
                                                        const std::filesystem::path& runtimes_dir) {
    std::vector<supervisor::LeftoverService> out;
    for (const auto& entry : kStopOrder) {
        supervisor::LeftoverService leftover;
        leftover.pid_file = service_pid_path(site_dir, entry.pid_stem);
        leftover.program_names = service_program_names(entry.word);
        leftover.program_names_inside = runtimes_dir;
        leftover.site_dir = site_dir;
        leftover.folder_option = service_folder_option(entry.word);
        leftover.stop_grace = std::string_view(entry.word) == "mariadb" ? supervisor::kDatabaseStopGrace
                                                                         : supervisor::kServiceStopGrace;
        out.push_back(std::move(leftover));
    }
    return out;
}

std::vector<RunningService> services_running_from(const std::filesystem::path& site_dir,
                                                  const std::filesystem::path& runtimes_dir) {
    std::vector<RunningService> running;
    for (const auto& service : site_leftovers(site_dir, runtimes_dir)) {
        if (auto pid = supervisor::trusted_leftover_pid(service)) {
            running.push_back({service.pid_file.stem().string(), *pid});
        }
    }
    return running;
}

std::string running_services_text(const std::vector<RunningService>& services) {
    std::string text;
    for (const auto& service : services) {
        if (!text.empty()) text += ", ";
        text += fmt::format("{} (pid {})", service.name, service.pid);
    }
    return text;
}

std::vector<SiteServicePorts> site_service_ports(const SiteRuntimeEnv& env) {
    const auto ports_of = [&](std::string_view word) -> std::vector<std::uint16_t> {
        if (word == "mailpit") return {env.smtp_port, env.mail_ui_port};
        if (word == "nginx" || word == "apache") return {env.http_port};
        if (word == kPhpWord) return {env.php_port};
        return {env.db_port};
    };
    std::vector<SiteServicePorts> out;
    for (const auto& entry : kStopOrder) out.push_back({entry.word, ports_of(entry.word)});
    return out;
}

std::vector<supervisor::LeftoverService> site_port_services(const SiteRuntimeEnv& env,
                                                            const std::vector<std::filesystem::path>& other_sites) {
    std::vector<supervisor::LeftoverService> out;
    auto leftovers = site_leftovers(env);
    const auto ports = site_service_ports(env);
    for (size_t i = 0; i < leftovers.size(); ++i) {
        for (std::uint16_t port : ports[i].ports) {
            if (port == 0) continue;
            supervisor::LeftoverService service = leftovers[i];
            service.listening_port = port;
            service.foreign_folders = other_sites;
            out.push_back(std::move(service));
        }
    }
    return out;
}

namespace {

// Each process once, named after its service, in the order found.
void add_running(std::vector<RunningService>& out, const supervisor::LeftoverService& service,
                 const std::vector<std::uint32_t>& pids) {
    for (std::uint32_t pid : pids) {
        if (std::ranges::none_of(out, [&](const RunningService& r) { return r.pid == pid; })) {
            out.push_back({service.pid_file.stem().string(), pid});
        }
    }
}

}  // namespace

namespace {

enum class PortsToEnd { All, AllButDatabase };

// The services found on the site's ports ended, the database's among them or not; what still runs.
std::vector<RunningService> end_port_services(const SiteRuntimeEnv& env,
                                              const std::vector<std::filesystem::path>& other_sites,
                                              PortsToEnd which) {
    std::vector<RunningService> left;
    for (const auto& service : site_port_services(env, other_sites)) {
        if (which == PortsToEnd::AllButDatabase && service.listening_port == env.db_port) continue;
        add_running(left, service, supervisor::end_port_listeners(service));
    }
    return left;
}

}  // namespace

std::vector<RunningService> site_port_listeners(const SiteRuntimeEnv& env,
                                                const std::vector<std::filesystem::path>& other_sites) {
    std::vector<RunningService> found;
    for (const auto& service : site_port_services(env, other_sites)) {
        add_running(found, service, supervisor::port_listeners(service));
    }
    return found;
}

std::vector<RunningService> end_site_port_services(const SiteRuntimeEnv& env,
                                                   const std::vector<std::filesystem::path>& other_sites) {
    return end_port_services(env, other_sites, PortsToEnd::All);
}

std::vector<std::filesystem::path> cap_site_logs(const std::filesystem::path& site_dir,
                                                 const std::filesystem::path& runtimes_dir) {
    // The site's own services write its logs, and only they may be held still for a cut: what passes
    // the identity checks of one of them.
    std::vector<platform::ProcessIdentity> services;
    for (const auto& leftover : site_leftovers(site_dir, runtimes_dir)) {
        services.push_back(supervisor::leftover_identity(leftover));
    }
    platform::LogWriterRule writers;
    writers.may_pause = [services = std::move(services)](std::uint32_t pid) {
        return std::ranges::any_of(services, [pid](const platform::ProcessIdentity& service) {
            return platform::process_has_identity(pid, service);
        });
    };
    writers.folder = site_dir;
    return supervisor::cap_log_files(site_dir / "logs", writers);
}

std::expected<void, ServicesError> start_site_services(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor,
                                                       const SiteRuntimePlan& plan, bool ends_with_command) {
    if (auto ok = start_site_database(env, supervisor, plan, ends_with_command); !ok) return ok;
    return start_site_front(env, supervisor, plan, ends_with_command);
}

std::expected<void, ServicesError> start_site_database(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor,
                                                       const SiteRuntimePlan& plan, bool ends_with_command) {
    if (auto ok = write_site_config(env, plan); !ok) return ok;
    if (auto init = ensure_db_initialised(env, plan); !init) return std::unexpected(init.error());

    // The web server the site no longer runs may still be running, left by a run that switched web
    // servers and was killed: it would hold the site's port. Each start reaps its own kind itself.
    const std::string_view other_web_server = is_apache(env.web_server) ? "nginx" : "apache";
    auto leftovers = site_leftovers(env);
    for (size_t i = 0; i < leftovers.size(); ++i) {
        if (kStopOrder[i].word == other_web_server) (void)supervisor::reap_leftover_service(leftovers[i]);
    }

    // From here on a failure takes the whole site down again: what this start started, and what an
    // earlier run left running of the services it did not reach.
    auto specs = site_service_specs(env, plan);
    specs.front().ends_with_command = ends_with_command;
    if (auto ok = supervisor.start(std::move(specs.front())); !ok) {
        (void)stop_site_services(env, supervisor);
        return std::unexpected(ServicesError::other(ok.error().message()));
    }
    if (auto ok = provision_database(env, plan); !ok) {
        (void)stop_site_services(env, supervisor);
        return ok;
    }
    return {};
}

void let_site_services_outlive(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor) {
    for (const auto& entry : kStopOrder) supervisor.let_outlive(supervisor::service_name(env.name, entry.word));
}

std::expected<void, ServicesError> start_site_front(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor,
                                                    const SiteRuntimePlan& plan, bool ends_with_command) {
    auto specs = site_service_specs(env, plan);
    // The first is the database server.
    for (auto spec = std::next(specs.begin()); spec != specs.end(); ++spec) {
        spec->ends_with_command = ends_with_command;
        if (auto ok = supervisor.start(std::move(*spec)); !ok) {
            (void)stop_site_services(env, supervisor);
            return std::unexpected(ServicesError::other(ok.error().message()));
        }
    }
    return {};
}

std::expected<void, ServicesError> stop_site_services(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor) {
    auto leftovers = site_leftovers(env);
    for (size_t i = 0; i < leftovers.size(); ++i) {
        supervisor.stop(supervisor::service_name(env.name, kStopOrder[i].word));
        (void)supervisor::reap_leftover_service(leftovers[i]);
    }
    return {};
}

std::vector<RunningService> stop_site_front(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor,
                                            const std::vector<std::filesystem::path>& other_sites) {
    auto leftovers = site_leftovers(env);
    for (size_t i = 0; i < leftovers.size(); ++i) {
        if (std::string_view(kStopOrder[i].word) == kDatabaseWord) continue;
        supervisor.stop(supervisor::service_name(env.name, kStopOrder[i].word));
        (void)supervisor::reap_leftover_service(leftovers[i]);
    }
    return end_port_services(env, other_sites, PortsToEnd::AllButDatabase);
}

namespace {

// Whether a process that an earlier run left serves the site: one that the service's pid file names
// and that passes the identity checks of a leftover service.
bool leftover_live(const SiteRuntimeEnv& env, std::string_view word) {
    for (size_t i = 0; i < std::size(kStopOrder); ++i) {
        if (std::string_view(kStopOrder[i].word) != word) continue;
        return supervisor::trusted_leftover_pid(site_leftovers(env)[i]).has_value();
    }
    return false;
}

// Whether one service of the site runs: a job of this supervisor, or a live leftover.
bool service_live(const SiteRuntimeEnv& env, const supervisor::Supervisor& supervisor, std::string_view word) {
    return supervisor.has_job(supervisor::service_name(env.name, word)) || leftover_live(env, word);
}

}  // namespace

bool site_database_live(const SiteRuntimeEnv& env, const supervisor::Supervisor& supervisor) {
    if (supervisor.has_job(supervisor::service_name(env.name, kDatabaseWord))) return true;
    return leftover_live(env, kDatabaseWord) &&
           platform::tcp_connect_once(platform::SocketAddrV4::loopback(env.db_port), kLiveProbeTimeout) == 0;
}

std::expected<bool, ServicesError> restart_site_php(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor,
                                                    const SiteRuntimePlan& plan) {
    if (!service_live(env, supervisor, kPhpWord)) return false;
    const std::string name = supervisor::service_name(env.name, kPhpWord);
    for (auto& spec : site_service_specs(env, plan)) {
        if (spec.name != name) continue;
        // The start ends the running job, or the process its pid file names, before it spawns.
        if (auto ok = supervisor.start(std::move(spec)); !ok) {
            return std::unexpected(ServicesError::other(ok.error().message()));
        }
        return true;
    }
    return std::unexpected(ServicesError::other("no PHP service is planned for " + env.name));
}

}  // namespace fennox::services
