#pragma once
// The fresh install of WordPress into a new site's root, once the site's services accept
// connections.
#include <expected>

#include "provision/provision_env.hpp"
#include "provision/provision_error.hpp"

namespace fennox::provision {

inline constexpr std::string_view install_script_name = "fennox-install.php";

// Creates the root, then installs by one of two roads: WP-CLI (core download, config create, core
// install, auto-updates off) when the PHP version is empty or 5.6 and newer; otherwise the legacy
// installer (unpack the cached archive, wp-config.php, fennox-install.php run once and always
// removed; success only when its last output line says so). Both roads end by writing the login
// mu-plugin. WP-CLI failures are WpCli with step Download, Config or CoreInstall and the output with
// the passwords masked. Nothing written before a failure is undone.
std::expected<void, ProvisionError> install_wordpress(const ProvisionEnv& env, const WpInstallParams& params,
                                                      const WpCliTarget& target);

}  // namespace fennox::provision
