#pragma once
#include <string>
#include <vector>

#include "services/site_runtime.hpp"

namespace fennox::services {

// The connection arguments of the database client tools (client, dump): for MySQL
// "--protocol=SOCKET" and "--socket={db_socket_path}", for MariaDB "--host=127.0.0.1" and
// "--port={db_port}". Callers append their own arguments after these.
std::vector<std::string> db_client_args(const SiteRuntimeEnv& env);

}  // namespace fennox::services
