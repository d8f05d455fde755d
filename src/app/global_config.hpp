#pragma once
// The settings of config.toml. The file is written once, with the defaults, when it does not exist;
// after that it is only read, so a user's edits and unknown keys are never lost.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/config_error.hpp"

namespace fennox {

enum class RouterMode { SiteDomains, Localhost };

// "site-domains" or "localhost", byte for byte; any other text is an error naming both.
std::expected<RouterMode, std::string> router_mode_from_str(std::string_view text);
// The text written into config.toml, and shown by `info`.
std::string_view router_mode_file_text(RouterMode mode);

struct GlobalConfig {
    RouterMode router_mode = RouterMode::SiteDomains;
    std::string default_php = "8.5.5";
    std::string default_mariadb = "11.8.8";
    // The Linux build runs the Linux nginx release.
    std::string default_nginx = "1.30.4";
    std::uint16_t mailpit_smtp_port = 1025;
    std::uint16_t mailpit_ui_port = 8025;
    std::uint16_t http_port_base = 10000;
    std::uint16_t https_port_base = 20000;

    // Built-in credentials, kept as settings with the shipped values as defaults. They are read from
    // config.toml when present but never written into the default file.
    std::string site_db_account = "wp";
    std::string wp_admin_password = "lindworm";
    std::string adminer_login_key = "qurlex";

    static GlobalConfig defaults() { return {}; }

    // Reads the file. Only a file that does not exist yields the defaults; any other failure to
    // read it, text that is not UTF-8, a TOML error, a wrong type, a port outside 0..65535, an
    // unknown router mode or a version that is not a valid version text is an error. Never writes.
    static std::expected<GlobalConfig, ConfigError> load(const std::filesystem::path& path);

    // `load`, and when the file does not exist, writes the defaults through a temporary file that is
    // moved into place only if no file has appeared meanwhile (an existing file is never replaced).
    static std::expected<GlobalConfig, ConfigError> load_or_create(const std::filesystem::path& path);

    // The TOML text of the eight settings, one "key = value" line each.
    std::string serialize() const;

    // Writes `serialize()` to `path` through a temporary file and a rename, creating the parent folder.
    std::expected<void, ConfigError> save(const std::filesystem::path& path) const;

    // Parses a document's text (already known to be UTF-8).
    static std::expected<GlobalConfig, ConfigError> parse(std::string_view text);

    friend bool operator==(const GlobalConfig&, const GlobalConfig&) = default;
};

}  // namespace fennox
