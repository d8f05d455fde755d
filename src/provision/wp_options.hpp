#pragma once
// Small WP-CLI edits of an installed site, each a pair of runs in the site root; the first failure
// ends it as WpCli with step Config (output masked).
#include <expected>

#include "provision/provision_env.hpp"
#include "provision/provision_error.hpp"

namespace fennox::provision {

// WordPress's "home" and then "siteurl" options set to `params.url`.
std::expected<void, ProvisionError> update_site_url_options(const ProvisionEnv& env, const WpInstallParams& params,
                                                            const WpCliTarget& target);

// WP_AUTO_UPDATE_CORE false and AUTOMATIC_UPDATER_DISABLED true written into wp-config.php as raw
// constants, so a development site keeps the version it was given.
std::expected<void, ProvisionError> disable_auto_updates(const ProvisionEnv& env, const WpInstallParams& params,
                                                         const WpCliTarget& target);

}  // namespace fennox::provision
