#pragma once
// What a WP-CLI run on an existing site is made from: WP-CLI installed, the site's PHP and the
// values of the site, for the commands that edit an installed WordPress.
#include <expected>

#include "app/app_error.hpp"
#include "provision/provision_env.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

struct WpCliInputs {
    provision::ProvisionEnv env;
    provision::WpInstallParams params;

    provision::WpCliTarget target() const { return provision::WpCliTarget::of(env, params); }
};

// WP-CLI installed (with progress), the WordPress version installed in the site's app folder, the
// site's ProvisionEnv and WpInstallParams (the URL from the record's domain and HTTPS flag).
// Errors: Runtime for the install, Provision for a record that breaks the name rule.
std::expected<WpCliInputs, AppError> wp_cli_inputs(AppContext& ctx, const Site& site);

}  // namespace fennox::ops
