#pragma once
// The supervised processes of a site, in start order: database server, PHP, web server, and
// Mailpit when it is installed. Builds paths and text only; never touches the disk.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "services/site_runtime.hpp"
#include "supervisor/service_spec.hpp"

namespace fennox::services {

// The executable file names a service's process may have, whatever install it came from (see
// supervisor::program_name_matches, which also accepts a version after the name, as packaged
// builds carry it): "mariadb" (the database word, also for MySQL) mariadbd and mysqld; "php-cgi"
// php and php-cgi (both PHP modes use the one pid file); "nginx"; "apache" apache2 and httpd;
// "mailpit". A leftover process is recognised by them across versions of the runtime cache.
std::vector<std::string> service_program_names(std::string_view word);

// The option after which a service's command line names the site folder: "-p" for nginx, which is
// told the site folder as its prefix; empty for the others. A server the kernel hides from us (an
// nginx started from a file that carries the port capability) is known by it and by its program.
std::string service_folder_option(std::string_view word);

// The access and error logs a web server ("nginx" or "apache") writes itself: site_dir/logs/
// "{word}-access.log" and "{word}-error.log", the files its generated configuration names.
std::vector<std::filesystem::path> web_server_logs(const std::filesystem::path& site_dir, std::string_view word);

// The log files the database server writes itself (site_dir/logs/mysql-error.log for MySQL; none
// for MariaDB, whose messages go to its standard error).
std::vector<std::filesystem::path> database_own_logs(const SiteRuntimeEnv& env);

// The paths my.cnf names for the database server to write by itself: its pid file, its socket and
// the socket's lock file (Scratch), and its temporary folder (Folder). Cleared before every start
// and before a data folder is initialised.
std::vector<platform::ServerPathSpec> database_server_paths(const SiteRuntimeEnv& env);

// Whether this process runs as root (containers, CI): the database server then needs --user=root.
bool running_as_root();

std::vector<supervisor::ServiceSpec> site_service_specs(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan);

// The same with the root test given, for tests.
std::vector<supervisor::ServiceSpec> site_service_specs(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                                        bool as_root);

}  // namespace fennox::services
