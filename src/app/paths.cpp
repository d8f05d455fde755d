/*
 * Builds the whole folder layout from three base folders: data, configuration and cache. resolve
 * finds the bases without creating anything, create_dirs makes the fixed folders, and the
 * accessors join names onto the bases, each through its parent's accessor, so moving a folder
 * moves what lies below it.
 */
#include "app/paths.hpp"

#include <sys/types.h>

#include "platform/dirs.hpp"
#include "platform/user_dirs.hpp"

namespace fennox {

namespace fs = std::filesystem;

std::expected<Paths, ConfigError> Paths::resolve() {
    auto base = platform::xdg_base_dirs();
    // Without the base folders there is no fallback path, so the caller gets an error and no
    // half-filled Paths.
    if (!base) return std::unexpected(ConfigError::no_project_dirs());
    return Paths{base->data_home / "fennox", base->config_home / "fennox", base->cache_home / "fennox"};
}

std::expected<void, ConfigError> Paths::create_dirs() const {
    // The three fennox folders hold keys, dumps and the database: only their owner may enter them.
    const std::pair<fs::path, mode_t> order[] = {
        {data_dir, 0700},       {config_dir, 0700},  {cache_dir, 0700},    {runtimes_dir(), 0755},
        {downloads_dir(), 0755}, {sites_dir(), 0755}, {ca_dir(), 0700},     {router_dir(), 0755},
        {logs_dir(), 0755},
    };
    for (const auto& [dir, mode] : order) {
        // A result other than 0 is an errno value. The error names the folder that failed, and
        // folders made before it stay.
        if (int err = platform::make_dir_tree(dir, mode); err != 0) {
            return std::unexpected(ConfigError::io_errno(err).in_file(dir));
        }
    }
    return {};
}

fs::path Paths::sites_dir() const { return data_dir / "sites"; }
// A SiteName holds neither '/' nor '.', so it adds exactly one component: "blog" gives
// data_dir/sites/blog. A text starting with '/' would make operator/ drop the left side.
fs::path Paths::site_dir(const names::SiteName& name) const { return sites_dir() / name.str(); }
fs::path Paths::site_app_dir(const names::SiteName& name) const { return site_dir(name) / "app"; }
fs::path Paths::site_conf_dir(const names::SiteName& name) const { return site_dir(name) / "conf"; }
fs::path Paths::runtimes_dir() const { return data_dir / "runtimes"; }
// The version is the last component, so several versions of one runtime can lie side by side, as
// php/8.3 and php/8.4.
fs::path Paths::php_dir(const names::Version& v) const { return runtimes_dir() / "php" / v.str(); }
fs::path Paths::mariadb_dir(const names::Version& v) const { return runtimes_dir() / "mariadb" / v.str(); }
fs::path Paths::mysql_dir(const names::Version& v) const { return runtimes_dir() / "mysql" / v.str(); }
fs::path Paths::nginx_dir(const names::Version& v) const { return runtimes_dir() / "nginx" / v.str(); }
fs::path Paths::apache_dir(const names::Version& v) const { return runtimes_dir() / "apache" / v.str(); }
fs::path Paths::mailpit_dir() const { return runtimes_dir() / "mailpit"; }
fs::path Paths::ca_dir() const { return data_dir / "ca"; }
fs::path Paths::db_file() const { return data_dir / "fennox.sqlite3"; }
fs::path Paths::logs_dir() const { return data_dir / "logs"; }
fs::path Paths::run_dir() const { return data_dir / "run"; }
fs::path Paths::lock_file() const { return run_dir() / "fennox.lock"; }
fs::path Paths::router_dir() const { return run_dir() / "router"; }
fs::path Paths::downloads_dir() const { return cache_dir / "downloads"; }
fs::path Paths::config_file() const { return config_dir / "config.toml"; }

}  // namespace fennox
