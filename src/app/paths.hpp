#pragma once
// The per-user folders and every path of the layout below them. Accessors only build paths: they
// never touch the disk and never fail. Names and versions arrive already validated (their types can
// only be made by the one name rule), so no accessor can be steered outside its folder.
#include <expected>
#include <filesystem>

#include "app/config_error.hpp"
#include "app/names.hpp"

namespace fennox {

struct Paths {
    std::filesystem::path data_dir;
    std::filesystem::path config_dir;
    std::filesystem::path cache_dir;

    // Looks the XDG folders up ($XDG_DATA_HOME/fennox, $XDG_CONFIG_HOME/fennox, $XDG_CACHE_HOME/fennox);
    // creates nothing.
    static std::expected<Paths, ConfigError> resolve();

    // Creates the three base folders (mode 0700) and the fixed folders below them, in order; the
    // first failure stops the rest.
    std::expected<void, ConfigError> create_dirs() const;

    std::filesystem::path sites_dir() const;
    std::filesystem::path site_dir(const names::SiteName& name) const;
    std::filesystem::path site_app_dir(const names::SiteName& name) const;
    std::filesystem::path site_conf_dir(const names::SiteName& name) const;
    std::filesystem::path runtimes_dir() const;
    std::filesystem::path php_dir(const names::Version& version) const;
    std::filesystem::path mariadb_dir(const names::Version& version) const;
    std::filesystem::path mysql_dir(const names::Version& version) const;
    std::filesystem::path nginx_dir(const names::Version& version) const;
    std::filesystem::path apache_dir(const names::Version& version) const;
    std::filesystem::path mailpit_dir() const;
    std::filesystem::path ca_dir() const;
    std::filesystem::path db_file() const;
    std::filesystem::path logs_dir() const;
    std::filesystem::path run_dir() const;
    std::filesystem::path lock_file() const;
    std::filesystem::path router_dir() const;
    std::filesystem::path downloads_dir() const;
    std::filesystem::path config_file() const;

    friend bool operator==(const Paths&, const Paths&) = default;
};

}  // namespace fennox
