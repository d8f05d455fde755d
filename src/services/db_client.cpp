#include "services/db_client.hpp"

#include <fmt/format.h>

#include "services/engines.hpp"
#include "services/site_paths.hpp"

namespace fennox::services {

std::vector<std::string> db_client_args(const SiteRuntimeEnv& env) {
    if (is_mysql(env.db_engine)) return {"--protocol=SOCKET", "--socket=" + forward_slashes(db_socket_path(env))};
    return {"--host=127.0.0.1", fmt::format("--port={}", env.db_port)};
}

}  // namespace fennox::services
