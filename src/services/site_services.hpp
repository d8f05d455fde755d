#pragma once
// Bringing a site's services up and down through the run's Supervisor. Both calls block and do one
// thing at a time; they log nothing themselves.
#include <expected>
#include <string>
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
// earlier run left running), so a failed start leaves nothing of the site running. A service start
// failure is Other with the supervisor's text.
std::expected<void, ServicesError> start_site_services(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor,
                                                       const SiteRuntimePlan& plan);

// Stops the site's Mailpit, web server (nginx or Apache), PHP and database in this order, each
// gracefully, then ends through its pid file a service left running by an earlier run. Never fails.
std::expected<void, ServicesError> stop_site_services(const SiteRuntimeEnv& env, supervisor::Supervisor& supervisor);

// The leftover descriptions stop_site_services reaps, in stop order: pid file, the executable
// names the service may run under (service_program_names), site folder, grace.
std::vector<supervisor::LeftoverService> site_leftovers(const SiteRuntimeEnv& env);

}  // namespace fennox::services
