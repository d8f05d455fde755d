#pragma once
// The login mu-plugin every new site receives: a request whose "fennox_magic" query value names a
// stored single-use token signs the token's administrator in once and goes to the dashboard.
#include <expected>
#include <filesystem>
#include <string_view>

#include "provision/provision_error.hpp"

namespace fennox::provision {

inline constexpr std::string_view login_plugin_file_name = "fennox-magic-login.php";

// The plugin's PHP source. It parses on PHP 5.2 and every later PHP (a named function, array(), no
// closures), because a parse error in a mu-plugin breaks every request of the site.
std::string_view login_plugin_source();

// Writes the plugin into root/wp-content/mu-plugins (created as needed), replacing any file of
// that name. A failure is Io.
std::expected<void, ProvisionError> write_login_plugin(const std::filesystem::path& root);

}  // namespace fennox::provision
