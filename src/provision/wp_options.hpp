#pragma once
// Small WP-CLI edits of an installed site, each one or two runs in the site root; the first failure
// ends it as WpCli with step Config (output masked).
#include <string_view>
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

// Every occurrence of `old_url` replaced by `new_url` in the tables with the site's prefix, looking
// into serialized values, GUID columns left alone ("search-replace OLD NEW --all-tables-with-prefix
// --precise --skip-columns=guid"): links and media addresses recorded under an old address.
std::expected<void, ProvisionError> search_replace_url(const ProvisionEnv& env, const WpInstallParams& params,
                                                       const WpCliTarget& target, std::string_view old_url,
                                                       std::string_view new_url);

}  // namespace fennox::provision
