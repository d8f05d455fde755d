#pragma once
#include <string>

#include "services/site_runtime.hpp"

namespace fennox::services {

// The database server's my.cnf (MariaDB or MySQL).
std::string render_my_cnf(const SiteRuntimeEnv& env);

}  // namespace fennox::services
