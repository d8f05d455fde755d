/*
 * Gathers what a WP-CLI run on an existing site needs, installing WP-CLI first and then deriving
 * the environment and the parameters from the site record.
 */
#include "ops/change/wp_cli_inputs.hpp"

#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "ops/site/site_runtimes.hpp"
#include "ops/site/wp_version.hpp"
#include "ops/site_view.hpp"
#include "provision/archives.hpp"
#include "provision/provision_error.hpp"
#include "provision/site_inputs.hpp"

namespace fennox::ops {

std::expected<WpCliInputs, AppError> wp_cli_inputs(AppContext& ctx, const Site& site) {
    auto wp_cli = install_runtime_with_progress(ctx, runtime::RuntimeKind::WpCli, wp_cli_version);
    if (!wp_cli) return std::unexpected(wp_cli.error());
    auto name = names::SiteName::parse(site.name);
    // A name that does not parse gives no folder to look in, so the version falls back to the
    // unknown one instead of ending the call here. The same version goes into both the environment
    // and the parameters, which keeps them in agreement.
    const std::string version =
        name ? installed_wp_version(ctx.paths.site_app_dir(*name)) : std::string(unknown_wp_version);
    auto env = provision::provision_env(ctx.paths, site, *wp_cli, version, provision::wordpress_cache_dir());
    if (!env) return std::unexpected(provision::to_app_error(env.error()));
    auto params = provision::wordpress_install_params(ctx.paths, site, version, ctx.config.site_db_account);
    if (!params) return std::unexpected(provision::to_app_error(params.error()));
    return WpCliInputs{std::move(*env), std::move(*params)};
}

}  // namespace fennox::ops
