#pragma once
// Small WP-CLI edits of an installed site, each one or two runs in the site root; the first failure
// ends it as WpCli with step Config (output masked).
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "provision/provision_env.hpp"
#include "provision/provision_error.hpp"
#include "provision/url_rewrite.hpp"

namespace fennox::provision {

// WordPress's "home" and then "siteurl" options set to `params.url`.
std::expected<void, ProvisionError> update_site_url_options(const ProvisionEnv& env, const WpInstallParams& params,
                                                            const WpCliTarget& target);

// WP_AUTO_UPDATE_CORE false and AUTOMATIC_UPDATER_DISABLED true written into wp-config.php as raw
// constants, so a development site keeps the version it was given.
std::expected<void, ProvisionError> disable_auto_updates(const ProvisionEnv& env, const WpInstallParams& params,
                                                         const WpCliTarget& target);

// One rewrite applied to the tables with the site's prefix, looking into serialized values (their
// lengths kept right), GUID columns left alone ("search-replace PATTERN REPLACEMENT --regex
// --all-tables-with-prefix --precise --skip-columns=guid"): links and media addresses recorded
// under an old address. With `columns`, only columns of those names are looked at
// ("--include-columns=a,b"; an empty list runs nothing); WP-CLI reads every value of a column it
// looks at.
std::expected<void, ProvisionError> rewrite_site_links(const ProvisionEnv& env, const WpInstallParams& params,
                                                       const WpCliTarget& target, const UrlRewrite& rewrite,
                                                       const std::optional<std::vector<std::string>>& columns);

}  // namespace fennox::provision
