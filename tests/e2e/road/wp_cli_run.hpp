#pragma once
// Test code: WP-CLI command lines built and run the way fennox runs them in a site (the archive,
// --path, --skip-themes, --skip-plugins, the command words, --no-color; --allow-root only as root;
// PHP with "-d memory_limit=-1 -d error_reporting=8191", "-c php.ini" for a PHP assembled from
// Debian packages; XDEBUG_MODE=off, the database runtime's bin folder first on PATH).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fennox::e2e {

struct WpCliSite {
    std::filesystem::path php;
    std::filesystem::path wp_cli;
    std::filesystem::path root;      // the site's document root, also the working folder
    std::filesystem::path path_dir;  // put first on PATH
    std::optional<std::string> library_path;
    std::optional<std::filesystem::path> php_ini;
    bool as_root = false;
};

struct WpCliResult {
    int code = -1;  // -1: could not be started
    std::string out;
    std::string err;
};

// The WP-CLI argument list (after PHP's own options) for the command words.
std::vector<std::string> wp_cli_command(const WpCliSite& site, const std::vector<std::string>& words);

// Runs PHP on an argument list made by wp_cli_command (or a deliberately wrong one) and waits.
WpCliResult run_wp_cli_args(const WpCliSite& site, const std::vector<std::string>& wp_cli_args);

// run_wp_cli_args(site, wp_cli_command(site, words)).
WpCliResult run_wp_cli(const WpCliSite& site, const std::vector<std::string>& words);

}  // namespace fennox::e2e
