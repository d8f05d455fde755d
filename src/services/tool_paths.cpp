/*
 * Builds the file paths of the database, PHP and nginx programs from their install folders. The
 * database tools go through find_executable, which expands each name into bin, sbin and scripts
 * candidates and takes the first that exists on disk. The other direction starts from a server's
 * path: db_base_dir climbs back to the install folder, which db_has_share_files can then test for
 * the SQL files.
 */
#include "services/tool_paths.hpp"

#include "services/engines.hpp"
#include "services/site_paths.hpp"

namespace fennox::services {

namespace fs = std::filesystem;

std::vector<fs::path> candidate_paths(const fs::path& folder, const std::vector<std::string>& names) {
    std::vector<fs::path> out;
    out.reserve(names.size() * 3);
    for (const auto& name : names) {
        std::string file = name + std::string(kExeSuffix);
        out.push_back(folder / "bin" / file);
        out.push_back(folder / "sbin" / file);
        out.push_back(folder / "scripts" / file);
    }
    return out;
}

fs::path find_executable(const fs::path& folder, const std::vector<std::string>& names) {
    auto candidates = candidate_paths(folder, names);
    for (const auto& candidate : candidates) {
        if (entry_exists(candidate)) return candidate;
    }
    // Nothing exists, so the result is folder/bin with the first name; a returned path is no proof
    // that the tool is installed.
    return candidates.front();
}

fs::path db_install_tool(const fs::path& db_folder, std::string_view engine) {
    if (is_mysql(engine)) return find_executable(db_folder, {"mysqld"});
    return find_executable(db_folder, {"mariadb-install-db", "mysql_install_db"});
}

SiteRuntimePlan runtime_tool_paths(const fs::path& php_folder, const fs::path& db_folder, std::string_view engine,
                                   const fs::path& nginx_folder) {
    SiteRuntimePlan plan;
    // Name order outranks folder order: sbin/mariadbd wins over bin/mysqld.
    plan.db_server = find_executable(db_folder, {"mariadbd", "mysqld"});
    plan.db_init_tool = db_install_tool(db_folder, engine);
    plan.db_client = find_executable(db_folder, {"mariadb", "mysql"});
    plan.db_dump = find_executable(db_folder, {"mariadb-dump", "mysqldump"});
    plan.php = php_folder / ("php" + std::string(kExeSuffix));
    plan.nginx = nginx_folder / ("nginx" + std::string(kExeSuffix));
    return plan;
}

std::optional<fs::path> db_base_dir(const fs::path& db_server) {
    fs::path bin = db_server.parent_path();
    // A bare "mysqld" has an empty parent and stops here; "/mysqld" passes with "/" and stops
    // below, because the root is its own parent.
    if (bin.empty() || bin == db_server) return std::nullopt;
    fs::path base = bin.parent_path();
    if (base.empty() || base == bin) return std::nullopt;
    return base;
}

bool db_has_share_files(const fs::path& base_dir) {
    for (const char* sub : {"share", "share/mysql", "share/mariadb"}) {
        if (entry_exists(base_dir / sub / "mysql_system_tables.sql")) return true;
    }
    return false;
}

}  // namespace fennox::services
