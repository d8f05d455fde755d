#pragma once
// Every road that starts a site's services goes through here, so that a WordPress switch killed
// halfway is undone as soon as the site's database answers again.
#include <expected>

#include "app/app_error.hpp"
#include "services/site_runtime.hpp"

namespace fennox::ops {

class AppContext;

// services::start_site_services with the inputs (its error becomes Service), then
// undo_unfinished_wordpress_switch for the site (its error is returned as it is).
std::expected<void, AppError> start_services_and_recover(AppContext& ctx, const services::SiteRuntimeEnv& env,
                                                         const services::SiteRuntimePlan& plan);

}  // namespace fennox::ops
