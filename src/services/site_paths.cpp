#include "services/site_paths.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>

#include "platform/private_dir.hpp"

namespace fennox::services {

namespace fs = std::filesystem;

std::string forward_slashes(const fs::path& path) {
    std::string text = path.string();
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

fs::path service_pid_path(const fs::path& site_dir, std::string_view stem) {
    return site_dir / "run" / fmt::format("{}.pid", stem);
}

fs::path db_socket_fallback_dir() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec || tmp.empty()) tmp = "/tmp";
    return tmp / fmt::format("fennox-{}", platform::effective_uid());
}

fs::path db_socket_path(const SiteRuntimeEnv& env) {
    fs::path in_site = env.site_dir / "run" / "db.sock";
    if (in_site.string().size() <= 100) return in_site;
    return db_socket_fallback_dir() / fmt::format("fennox-{}-{}.sock", env.name, env.db_port);
}

fs::path db_data_dir(const SiteRuntimeEnv& env) { return env.site_dir / "db"; }

fs::path db_files_dir(const fs::path& site_dir) { return site_dir / "run" / "db-files"; }

fs::path my_cnf_path(const fs::path& site_dir) { return site_dir / "conf" / "mariadb" / "my.cnf"; }

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    (void)fs::symlink_status(path, ec);
    return !ec;
}

bool db_needs_init(const SiteRuntimeEnv& env) {
    struct stat st {};
    if (::lstat((db_data_dir(env) / "mysql").c_str(), &st) == 0) return false;
    // Only a folder that is not there. One that cannot be looked into (no permission, an I/O error)
    // may hold a whole database: the server is started on it and its own error says what is wrong.
    return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace fennox::services
