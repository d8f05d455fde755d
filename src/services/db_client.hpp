#pragma once
// How fennox runs the database client tools (client, dump) against a site's server.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/spawn.hpp"
#include "services/site_runtime.hpp"

namespace fennox::services {

// How long a client tool may take to reach the server and read its greeting.
inline constexpr std::chrono::seconds kDbConnectTimeout{10};

// The connection arguments of the database client tools, first on their command line:
// "--no-defaults", so no option file of the user or the system is read (a [client] password in
// ~/.my.cnf would otherwise be sent for the site's root and refused), then for MySQL
// "--protocol=SOCKET" and "--socket={db_socket_path}", for MariaDB "--host=127.0.0.1" and
// "--port={db_port}". Callers append their own arguments after these.
std::vector<std::string> db_client_args(const SiteRuntimeEnv& env);

// A command that runs `tool` (the plan's client or dump tool) against the site's server: the
// connection arguments, the database runtime's LD_LIBRARY_PATH, the site folder as working folder,
// and none of the user's own client settings from the environment (a MYSQL_PWD password, MySQL's
// login-path file); the tool ends with the fennox process that started it. Callers append their own arguments and choose the streams and limits.
platform::SpawnOptions db_tool_command(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                       const std::filesystem::path& tool);

}  // namespace fennox::services
