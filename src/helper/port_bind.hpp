#pragma once

#include "helper/response.hpp"

namespace fennox::helper {

// Gives the open executable the file capability cap_net_bind_service (effective, permitted), so the web server
// binds ports 80 and 443 without running as root. Already granted: ok, not changed.
// Errors carry PortBindFailed.
HelperResponse allow_port_bind(int exe_fd);

}  // namespace fennox::helper
