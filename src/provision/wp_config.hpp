#pragma once
// The generated PHP files of the legacy install road: wp-config.php and the one-shot installer
// script fennox-install.php. Every value goes into a single-quoted literal through php_quote, so a
// password holding a quote or a backslash works and cannot inject PHP.
#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "provision/provision_env.hpp"
#include "provision/provision_error.hpp"

namespace fennox::provision {

// The eight key and salt names, in the order wp-config.php defines them.
inline constexpr std::array<std::string_view, 8> wp_config_key_names = {
    "AUTH_KEY",  "SECURE_AUTH_KEY",  "LOGGED_IN_KEY",  "NONCE_KEY",
    "AUTH_SALT", "SECURE_AUTH_SALT", "LOGGED_IN_SALT", "NONCE_SALT",
};

// The 22 lines of wp-config.php, each ending in LF, no closing PHP tag; each key a fresh
// 64-character random_salt. Fails only when the random generator does.
std::expected<std::string, ProvisionError> render_wp_config(const WpInstallParams& params);

// The installer script: loads WordPress, prints "already-installed" and exits 0 when it is installed,
// prints "ERROR: " and WordPress's message and exits 1 when the installation fails, else prints
// "installed".
std::string render_install_script(const WpInstallParams& params);

// Whether the installer's output reports success: its last non-empty line, trimmed, is "installed"
// or "already-installed" (a plugin or notice that merely mentions the word earlier does not count).
bool install_script_succeeded(std::string_view output);

}  // namespace fennox::provision
