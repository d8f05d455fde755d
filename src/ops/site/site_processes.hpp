#pragma once
// Ending a site's processes wherever they are found: this run's jobs, the pid files in its folder,
// and the ports the site listens on. The ports find what the pid files no longer name: a service
// whose pid file was removed, one that a killed start left before it wrote the file, and every
// service of a site whose folder was moved away (with the pid files in it).
#include <expected>
#include <filesystem>
#include <vector>

#include "app/app_error.hpp"
#include "services/site_runtime.hpp"
#include "services/site_services.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// The folders of the stored sites other than `site` (each by its name in the sites folder and by
// its recorded path): a process working inside one of them is that site's, whatever port it holds.
// None when the records cannot be read.
std::vector<std::filesystem::path> other_site_folders(AppContext& ctx, const Site& site);

// The site's services stopped as this run's jobs and through the pid files in env's site folder
// (none when it names no folder), then those that services::site_port_services finds on the site's
// ports ended too. Returns what
// still runs of the site afterwards (empty when all ended). Never fails.
std::vector<services::RunningService> end_site_processes(AppContext& ctx, const Site& site,
                                                         const services::SiteRuntimeEnv& env);

// end_site_processes for a step that needs the site down (a stop, a switch, the copy of an export):
// the error names what still runs of it, "{name} could not be stopped: {processes} still run(s)".
std::expected<void, AppError> stop_site_everywhere(AppContext& ctx, const Site& site,
                                                   const services::SiteRuntimeEnv& env);

// services::stop_site_front for a step that needs what writes to the database down while the
// database runs on (the dump before a database move): the error as stop_site_everywhere's.
std::expected<void, AppError> stop_site_front_everywhere(AppContext& ctx, const Site& site,
                                                         const services::SiteRuntimeEnv& env);

// The same with what the record alone tells (name, folder, web server and ports), for a record from
// which no full runtime environment can be made; only the name and the folder are needed for the pid
// files, and a record whose ports cannot be a site's adds no port.
std::vector<services::RunningService> end_site_processes(AppContext& ctx, const Site& site,
                                                         const std::filesystem::path& site_dir);

// What of the site listens on its ports (services::site_port_listeners), found with what the
// record alone tells, as the above ends it; a site whose folder went elsewhere is found so. Reads
// only.
std::vector<services::RunningService> site_processes_on_ports(AppContext& ctx, const Site& site,
                                                              const std::filesystem::path& site_dir);

}  // namespace fennox::ops
