#pragma once
// The start of a site's services as the site operations use it, with the services' error as an
// AppError.
#include <expected>

#include "app/app_error.hpp"
#include "services/site_runtime.hpp"

namespace fennox::ops {

class AppContext;

// services::start_site_services with the inputs; its error becomes Service.
std::expected<void, AppError> bring_up_services(AppContext& ctx, const services::SiteRuntimeEnv& env,
                                                const services::SiteRuntimePlan& plan);

}  // namespace fennox::ops
