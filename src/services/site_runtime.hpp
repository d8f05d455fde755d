#pragma once
// The two records through which the site operations describe one site to the site services: what
// the site is (SiteRuntimeEnv) and which installed runtime tools it runs (SiteRuntimePlan).
// Plain values; the caller owns them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace fennox::services {

struct SiteRuntimeEnv {
    // Site name (a slug); part of every service name, the php.ini header and the fallback socket name.
    std::string name;
    // nginx server_name, Apache ServerName, the PHP mail sender's domain.
    std::string domain;
    // The site folder; everything the services write lies below it.
    std::filesystem::path site_dir;
    // The runtime cache the site's servers run from. A process left by an earlier run counts as a
    // service of the site only when its executable lies inside it (or is the planned one).
    std::filesystem::path runtimes_dir;
    // Such as "8.2.29"; its major number selects the php.ini extension block.
    std::string php_version;
    // "mariadb" or "mysql" (see is_mysql).
    std::string db_engine;
    // Selects the MySQL authentication line of my.cnf.
    std::string db_version;
    std::string db_name;
    // The site database account. The password is a setting of the site operations; it goes to the
    // database client on stdin only and is never logged or shown.
    std::string db_user;
    std::string db_password;
    // "nginx", "apache" or "httpd" (see is_apache).
    std::string web_server;
    // Extension folder of a PHP assembled from Linux packages.
    std::optional<std::filesystem::path> php_extension_dir;
    std::uint16_t http_port = 0;
    std::uint16_t db_port = 0;       // http_port + 2000
    std::uint16_t php_port = 0;      // http_port + 1000
    std::uint16_t smtp_port = 0;     // http_port + 3000
    std::uint16_t mail_ui_port = 0;  // http_port + 4000
    // True exactly when the plan has a php-cgi: PHP then runs as a FastCGI server.
    bool fastcgi = false;
    bool https = false;

    friend bool operator==(const SiteRuntimeEnv&, const SiteRuntimeEnv&) = default;
};

// An installed Apache httpd.
struct ApacheInstall {
    std::filesystem::path exe;
    // The folder holding the module files (mod_*.so).
    std::filesystem::path modules;
    std::filesystem::path mime_types;
    // The server root folder.
    std::filesystem::path root;

    friend bool operator==(const ApacheInstall&, const ApacheInstall&) = default;
};

struct SiteRuntimePlan {
    std::filesystem::path db_server;
    // The data-folder initialisation tool (see db_install_tool).
    std::filesystem::path db_init_tool;
    std::filesystem::path db_client;
    std::filesystem::path db_dump;
    std::filesystem::path php;
    std::filesystem::path nginx;
    // Library search paths, passed as LD_LIBRARY_PATH.
    std::optional<std::string> db_library_path;
    std::optional<std::string> php_library_path;
    // When present PHP runs as a FastCGI server.
    std::optional<std::filesystem::path> php_cgi;
    std::optional<ApacheInstall> apache;
    std::optional<std::string> apache_library_path;
    std::optional<std::filesystem::path> mailpit;

    friend bool operator==(const SiteRuntimePlan&, const SiteRuntimePlan&) = default;
};

}  // namespace fennox::services
