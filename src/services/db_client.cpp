#include "services/db_client.hpp"

#include <fmt/format.h>

#include "services/engines.hpp"
#include "services/site_paths.hpp"

namespace fennox::services {

std::vector<std::string> db_client_args(const SiteRuntimeEnv& env) {
    if (is_mysql(env.db_engine)) {
        return {"--no-defaults", "--protocol=SOCKET", "--socket=" + forward_slashes(db_socket_path(env))};
    }
    return {"--no-defaults", "--host=127.0.0.1", fmt::format("--port={}", env.db_port)};
}

platform::SpawnOptions db_tool_command(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                       const std::filesystem::path& tool) {
    platform::SpawnOptions command;
    command.program = tool;
    command.args = db_client_args(env);
    command.cwd = env.site_dir;
    // A client left behind by a command that ended would go on reading or writing the database.
    command.end_with_parent = true;
    if (plan.db_library_path) command.env.emplace_back("LD_LIBRARY_PATH", *plan.db_library_path);
    // The clients take a password from MYSQL_PWD when none is given, also with --no-defaults.
    command.env_remove = {"MYSQL_PWD"};
    // MySQL's clients read the login-path file (~/.mylogin.cnf) even with --no-defaults; this
    // names one that fennox never writes.
    if (is_mysql(env.db_engine)) {
        command.env.emplace_back("MYSQL_TEST_LOGIN_FILE", (my_cnf_path(env.site_dir).parent_path() / "no-login-paths.cnf").string());
    }
    return command;
}

}  // namespace fennox::services
