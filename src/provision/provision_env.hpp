#pragma once
// What provisioning runs PHP with (ProvisionEnv), the values a WordPress installation or a WP-CLI
// call on an existing site is made from (WpInstallParams), and the three paths a WP-CLI command
// line is built from (WpCliTarget). Plain values; the calling operation owns them.
#include <filesystem>
#include <optional>
#include <string>

namespace fennox::provision {

struct ProvisionEnv {
    // The PHP executable of the site's PHP version.
    std::filesystem::path php;
    // The WP-CLI archive file wp-cli.phar in the runtime cache.
    std::filesystem::path wp_cli;
    // The cache's downloads folder: scratch space for the WordPress switch.
    std::filesystem::path downloads_dir;
    // Put first on PATH for WP-CLI runs: the bin folder of the site's database runtime, so WP-CLI
    // finds the database client tools.
    std::filesystem::path path_dir;
    // The site's PHP version text (may be empty).
    std::string php_version;
    // Handed to children as LD_LIBRARY_PATH (PHP assembled from Debian packages).
    std::optional<std::string> library_path;
    // Passed to PHP with "-c"; set for PHP assembled from Debian packages, which then also runs with
    // PHP_INI_SCAN_DIR empty so it never reads a host PHP's conf.d.
    std::optional<std::filesystem::path> php_ini;
    // The cached WordPress core archive of the version in question (source of the legacy installer).
    std::optional<std::filesystem::path> wordpress_archive;

    ProvisionEnv with_php_ini(std::filesystem::path ini) &&;
    ProvisionEnv with_library_path(std::string path) &&;
    // Sets the PHP version and the archive together; the previous values of both are dropped.
    ProvisionEnv with_php(std::string version, std::optional<std::filesystem::path> archive) &&;

    friend bool operator==(const ProvisionEnv&, const ProvisionEnv&) = default;
};

struct WpInstallParams {
    std::string site_name;
    // "{http|https}://{domain}"
    std::string url;
    // The site root: the site's app folder.
    std::filesystem::path root;
    // WordPress version text, or "latest".
    std::string version;
    std::string db_name;
    // The site database account; a setting with a shipped default. The password is the same word.
    std::string db_user;
    std::string db_password;
    // "127.0.0.1:{database port}"
    std::string db_host;
    std::string table_prefix = "wp_";
    // The administrator and title of a new site; empty when the values describe an existing site.
    std::string admin_user;
    std::string admin_password;
    std::string admin_email;
    std::string title;
    // WordPress locale for the core download; no operation sets it.
    std::optional<std::string> locale;

    friend bool operator==(const WpInstallParams&, const WpInstallParams&) = default;
};

// The paths a WP-CLI command line is built from.
struct WpCliTarget {
    std::filesystem::path php;
    std::filesystem::path wp_cli;
    std::filesystem::path root;

    static WpCliTarget of(const ProvisionEnv& env, const WpInstallParams& params) {
        return {env.php, env.wp_cli, params.root};
    }
};

}  // namespace fennox::provision
