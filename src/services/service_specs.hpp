#pragma once
// The supervised processes of a site, in start order: database server, PHP, web server, and
// Mailpit when it is installed. Builds text only; never touches the disk.
#include <vector>

#include "services/site_runtime.hpp"
#include "supervisor/service_spec.hpp"

namespace fennox::services {

// Whether this process runs as root (containers, CI): the database server then needs --user=root.
bool running_as_root();

std::vector<supervisor::ServiceSpec> site_service_specs(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan);

// The same with the root test given, for tests.
std::vector<supervisor::ServiceSpec> site_service_specs(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                                        bool as_root);

}  // namespace fennox::services
