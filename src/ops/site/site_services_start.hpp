#pragma once
// The start of a site's services as the site operations use it, with the services' error as an
// AppError, and the one rule of how long what it starts runs: a server that a command starts for
// a site that the store does not record as running is the command's alone, and ends with it (a
// kill of the command or of its whole process group included) until the command ends it itself or
// the site is recorded running. Only the servers of a site recorded running outlive the command:
// killed at any moment, a command leaves nothing running beside a site that `list` shows stopped.
#include <expected>

#include "app/app_error.hpp"
#include "services/site_runtime.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// Whether a server started now for the site ends with the command: the store does not record the
// site as running (a record that cannot be read counts as not running; the end of the run still
// lets the servers of a site recorded running by then go).
bool servers_end_with_command(AppContext& ctx, const Site& site);

// services::start_site_services with the inputs, every service ending with the command when
// servers_end_with_command says so; its error becomes Service.
std::expected<void, AppError> bring_up_services(AppContext& ctx, const Site& site, const services::SiteRuntimeEnv& env,
                                                const services::SiteRuntimePlan& plan);

// Once the store records the site as running: the services that this run started to end with the
// command outlive it from now on, however it ends. For a site not recorded running they stay tied
// to the command. Called right after the status "running" is stored (before, a kill would leave
// them running beside a site that is not recorded running).
void let_services_outlive_if_running(AppContext& ctx, const Site& site);

}  // namespace fennox::ops
