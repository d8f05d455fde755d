#pragma once
// Where the tools of an installed runtime live. The lookups only test which files exist; nothing is
// cached, so a tool installed meanwhile is found on the next call.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/site_runtime.hpp"

namespace fennox::services {

// The executable suffix of this build's platform ("" on Linux).
inline constexpr std::string_view kExeSuffix = "";

// Three candidates per name, in name order: folder/bin/name, folder/sbin/name and
// folder/scripts/name (binary archives keep tools in bin or scripts, the system layout keeps
// servers in sbin).
std::vector<std::filesystem::path> candidate_paths(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& names);

// The first candidate that exists (any entry whose metadata can be read), else the first candidate.
// `names` must not be empty.
std::filesystem::path find_executable(const std::filesystem::path& folder, const std::vector<std::string>& names);

// The data-folder initialisation tool: for MySQL the server itself (it initialises with
// --initialize-insecure), for MariaDB mariadb-install-db or the older mysql_install_db.
std::filesystem::path db_install_tool(const std::filesystem::path& db_folder, std::string_view engine);

// The base plan: database server, initialisation tool, client and dump tool, PHP and nginx; every
// optional member absent. Builds paths only.
SiteRuntimePlan runtime_tool_paths(const std::filesystem::path& php_folder, const std::filesystem::path& db_folder,
                                   std::string_view engine, const std::filesystem::path& nginx_folder);

// The install folder of a database server: the folder two levels above its executable (the
// parent of bin or sbin); none when the path has no such folder.
std::optional<std::filesystem::path> db_base_dir(const std::filesystem::path& db_server);

// Whether a MariaDB install folder keeps the SQL files of initialisation in its own share folder
// (a binary archive, or the system layout /usr/share/mysql); the initialisation tool is then told
// where it is with --basedir.
bool db_has_share_files(const std::filesystem::path& base_dir);

}  // namespace fennox::services
