#pragma once
// Bringing a site's services up and down through the run's Supervisor. Every call blocks and does
// one thing at a time; none logs anything itself.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "services/services_error.hpp"
#include "services/site_runtime.hpp"
#include "supervisor/reap.hpp"
#include "supervisor/supervisor.hpp"

namespace fennox::services {

// Writes the configuration, initialises the data folder when it has no mysql folder, starts the
// database server, PHP, the web server and (when installed) Mailpit in this order, each ready
// before the next, then creates the site database and account. When a service or the
// provisioning fails, the site's services are stopped again (those this call started and those an
// earlier run left running), so a failed start leaves nothing of the site running. With
// `ends_with_command` every service ends with this command, a kill included, until the supervisor
// lets it outlive the command (let_site_services_outlive). A service start failure is Other with
// the supervisor's text.
std::expected<void, ServicesError> start_site_services(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor,
                                                       const SiteRuntimePlan& plan, bool ends_with_command = false);

// Stops the site's Mailpit, web server (nginx or Apache), PHP and database in this order, each
// gracefully, then ends through its pid file a service left running by an earlier run. Never fails.
std::expected<void, ServicesError> stop_site_services(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor);

// The two parts of start_site_services, for a change of the site's database, which handles them
// apart: the database server alone (configuration, data folder, server, provisioning), and
// everything in front of it.

// Writes the configuration, initialises the data folder when it has no mysql folder, starts the
// database server and runs the provisioning SQL. On failure the site's services are stopped (those
// started now and those an earlier run left running), as by start_site_services. With
// `ends_with_command` the server ends with this command, a kill included, until the supervisor lets
// it outlive the command (ServiceSpec::ends_with_command).
std::expected<void, ServicesError> start_site_database(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor,
                                                       const SiteRuntimePlan& plan, bool ends_with_command = false);

// The site's services that this supervisor started with `ends_with_command` (the database, PHP,
// the web server, the mail catcher) outlive the command from now on, however the command ends.
// A service that is no job of it is left alone.
void let_site_services_outlive(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor);

// Starts PHP, the web server and, when the plan has one, the mail catcher, in this order, each ready
// before the next; the database is expected to run already and is not touched. The configuration
// is not written again. On failure the site's services are stopped, as by start_site_services.
// `ends_with_command` as for start_site_services.
std::expected<void, ServicesError> start_site_front(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor,
                                                    const SiteRuntimePlan& plan, bool ends_with_command = false);

// A process of a site's service: the service by its pid file's stem ("mariadb", "php", "nginx",
// "apache", "mailpit") and the process id.
struct RunningService {
    std::string name;
    std::uint32_t pid = 0;

    friend bool operator==(const RunningService&, const RunningService&) = default;
};

// Stops the mail catcher, the web server and PHP as stop_site_services does (jobs of this run and
// what the pid files name), then ends what site_port_services finds on their ports (a service that
// lost its pid file serves and writes all the same), and leaves the database server running, so
// nothing can write to the database any more while it is read. Returns what still runs of them
// afterwards (each process once), empty when all ended.
std::vector<RunningService> stop_site_front(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor,
                                            const std::vector<std::filesystem::path>& other_sites);

// Starts the site's PHP service anew when it runs (a job of this supervisor, or what its pid file
// names), so that code fennox replaced under it is compiled afresh: the opcode cache is per PHP
// process tree and only looks at file times, which an unpacked archive may carry over unchanged.
// The configuration is not written again. Returns whether PHP ran. A failed start is Other with
// the supervisor's text; PHP is then not running.
std::expected<bool, ServicesError> restart_site_php(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor,
                                                    const SiteRuntimePlan& plan);

// Whether the site's database server runs: a job of this supervisor, or a process that its pid file
// names, that passes the identity checks of a leftover service and that takes connections on the
// site's database port. A server that no longer does (it is shutting down after a stop that a
// killed command sent it) is not live: a start of the database replaces it.
bool site_database_live(const SiteRuntimeEnv& env, const supervisor::Supervisor& supervisor);

// The leftover descriptions stop_site_services reaps, in stop order: pid file, the executable
// names the service may run under (service_program_names) inside the runtime cache, site folder,
// grace.
std::vector<supervisor::LeftoverService> site_leftovers(const SiteRuntimeEnv& env);
std::vector<supervisor::LeftoverService> site_leftovers(const std::filesystem::path& site_dir,
                                                        const std::filesystem::path& runtimes_dir);

// "mariadb (pid 12), php (pid 13)"
std::string running_services_text(const std::vector<RunningService>& services);

// The services that run from a site folder, whether or not any site is recorded there: those whose
// pid file in the folder names a process that passes the identity checks of a leftover service
// (a runtime of `runtimes_dir`), in stop order. Reads only.
std::vector<RunningService> services_running_from(const std::filesystem::path& site_dir,
                                                  const std::filesystem::path& runtimes_dir);

// A service of a site by its word ("mailpit", "nginx", "apache", "php-cgi", "mariadb") and the ports of
// the site it listens on (a port of 0: the site has none).
struct SiteServicePorts {
    std::string_view word;
    std::vector<std::uint16_t> ports;
};

// Each of the site's services with its ports, in stop order: the mail catcher's two, the web
// server's, PHP's, the database's.
std::vector<SiteServicePorts> site_service_ports(const SiteRuntimeEnv& env);

// The site's services as found by the ports the site listens on, whatever its pid files say, in
// stop order: for each service and each of its ports (the web server's, PHP's, the database's, the
// mail catcher's two), a process of one of the service's programs in the runtime cache, of our
// user, that listens on that port of the site and works inside none of `other_sites` (the folders
// of the other stored sites: a process there is theirs). That finds a service whose pid file went
// away: with its folder moved, removed by hand, or never written by a start that was killed.
std::vector<supervisor::LeftoverService> site_port_services(const SiteRuntimeEnv& env,
                                                            const std::vector<std::filesystem::path>& other_sites);

// The processes of the services site_port_services finds (each once, named after its service), in
// stop order. Reads only.
std::vector<RunningService> site_port_listeners(const SiteRuntimeEnv& env,
                                                const std::vector<std::filesystem::path>& other_sites);

// Ends the services site_port_services finds, each as a leftover is ended. Returns what still runs
// of them afterwards (each process once), empty when every port is free of the site's services.
std::vector<RunningService> end_site_port_services(const SiteRuntimeEnv& env,
                                                   const std::vector<std::filesystem::path>& other_sites);

// Cuts back the files of the site's `logs` folder that grew past platform::kLogSizeLimit, keeping
// their last lines as ".1" (supervisor::cap_log_files). A running site's services write there
// while nothing of ours watches, so every command that works on the site calls this, under the
// instance lock. The services (a runtime of `runtimes_dir` working in the site folder) are held
// still while a log they write is cut, so no line is lost. Returns the files it cut.
std::vector<std::filesystem::path> cap_site_logs(const std::filesystem::path& site_dir,
                                                 const std::filesystem::path& runtimes_dir);

}  // namespace fennox::services
