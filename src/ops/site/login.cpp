/*
 * Makes a login link by way of WP-CLI, which needs the site's database running. The order is
 * fixed: services are brought up first, then WP-CLI is made available, the administrators are
 * listed, and a token is stored for one of them. The environment and install parameters built in
 * the middle serve both WP-CLI steps, and the link is put together from those parameters' URL and
 * the token. Each step that fails ends the call with its own error.
 */
#include "ops/site/login.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "app/log.hpp"
#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "ops/entrance/site_entry.hpp"
#include "ops/log_target.hpp"
#include "ops/site/site_runtimes.hpp"
#include "ops/site/site_state.hpp"
#include "ops/site/start_stop.hpp"
#include "ops/site/wp_version.hpp"
#include "provision/archives.hpp"
#include "provision/login_token.hpp"
#include "provision/site_inputs.hpp"

namespace fennox::ops {

std::expected<std::string, AppError> login_link(AppContext& ctx, const SiteEntry& entry,
                                                const std::optional<std::string>& user) {
    const std::int64_t id = entry.id();
    Site site = entry.site();
    // WP-CLI needs the database: a site whose services are gone is started, whatever its status.
    if (site.status != SiteStatus::Running || !site_services_live(ctx, site)) {
        if (auto started = start_site(ctx, id); !started) return std::unexpected(started.error());
        // start_site gets only the id and cannot update this copy, so the record is read again
        // before the steps below use it.
        auto reloaded = reload_site(ctx, id);
        if (!reloaded) return std::unexpected(reloaded.error());
        site = std::move(*reloaded);
    }
    auto wp_cli = install_runtime_with_progress(ctx, runtime::RuntimeKind::WpCli, wp_cli_version);
    if (!wp_cli) return std::unexpected(wp_cli.error());

    auto name = names::SiteName::parse(site.name);
    // A name that breaks the rule does not fail the login here; the version just becomes the
    // unknown text.
    const std::string wp_version =
        name ? installed_wp_version(ctx.paths.site_app_dir(*name)) : std::string(unknown_wp_version);
    auto env = provision::provision_env(ctx.paths, site, *wp_cli, wp_version, provision::wordpress_cache_dir());
    if (!env) return std::unexpected(provision::to_app_error(env.error()));
    auto params = provision::wordpress_install_params(ctx.paths, site, wp_version, ctx.config.site_db_account);
    if (!params) return std::unexpected(provision::to_app_error(params.error()));
    const auto target = provision::WpCliTarget::of(*env, *params);

    auto admins = provision::list_administrators(*env, target);
    if (!admins) return std::unexpected(provision::to_app_error(admins.error()));
    // front() needs a non-empty list, which holds because a site without administrators comes back
    // as an error above.
    std::string login = admins->front();
    if (user) {
        // The comparison is exact and case counts: "Admin" is refused when the list has "admin".
        if (std::find(admins->begin(), admins->end(), *user) == admins->end()) {
            return std::unexpected(AppError::not_found(fmt::format("{} is not an administrator of this site", *user)));
        }
        login = *user;
    }
    auto token = provision::store_login_token(*env, target, login);
    if (!token) return std::unexpected(provision::to_app_error(token.error()));
    // Logs who the link is for but not the token, since holding the token is enough to sign in.
    log::info(log_target, "login link made", {{"site", site.name}, {"user", login}});
    return provision::login_link(params->url, *token);
}

}  // namespace fennox::ops
