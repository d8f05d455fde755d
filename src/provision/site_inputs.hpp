#pragma once
// The provisioning inputs of a stored site: what its PHP runs with, and the values WP-CLI calls on
// it are made from. Build values only; nothing touches the disk but the look for the PHP layout's
// extension folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/paths.hpp"
#include "provision/provision_env.hpp"
#include "provision/provision_error.hpp"
#include "store/records.hpp"

namespace fennox::provision {

// The site's ProvisionEnv: PHP and its library path from the PHP layout of the site's version, the
// database runtime's bin folder for PATH, the downloads folder, `wp_cli`, the PHP version, the cached
// archive of `wp_version` in `wordpress_cache` and, for PHP assembled from Debian packages, the
// site's own php.ini. Fails (Other) only for a record whose name or versions break the name rule.
std::expected<ProvisionEnv, ProvisionError> provision_env(const Paths& paths, const Site& site,
                                                          const std::filesystem::path& wp_cli,
                                                          std::string_view wp_version,
                                                          const std::filesystem::path& wordpress_cache);

// The WpInstallParams of an existing site: url from its HTTPS flag and domain, root its app folder,
// the database account word `db_account` as user and password, host site_db_host, prefix "wp_";
// administrator and title empty, no locale. Fails (Other) only for a record whose name breaks the
// name rule.
std::expected<WpInstallParams, ProvisionError> wordpress_install_params(const Paths& paths, const Site& site,
                                                                        std::string_view version,
                                                                        std::string_view db_account);

// "127.0.0.1:{}" with the site's database port, as WordPress names its database server.
std::string site_db_host(const Site& site);

}  // namespace fennox::provision
