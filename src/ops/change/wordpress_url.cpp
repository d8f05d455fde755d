#include "ops/change/wordpress_url.hpp"

#include <fmt/format.h>

#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "ops/change/wp_cli_inputs.hpp"
#include "ops/site_view.hpp"
#include "provision/provision_error.hpp"
#include "provision/wp_config_edit.hpp"
#include "provision/wp_options.hpp"

namespace fennox::ops {

std::expected<void, AppError> sync_wordpress_url(AppContext& ctx, const Site& site) {
    auto wp = wp_cli_inputs(ctx, site);
    if (!wp) return std::unexpected(wp.error());
    if (auto updated = provision::update_site_url_options(wp->env, wp->params, wp->target()); !updated) {
        return std::unexpected(provision::to_app_error(updated.error()));
    }
    return {};
}

namespace {

std::expected<void, AppError> rewrite_links(const WpCliInputs& wp, const Site& site, std::string_view old_domain) {
    const auto rewrites = provision::site_link_rewrites(old_domain, site.domain, site.https);
    if (auto rewritten = provision::rewrite_site_links(wp.env, wp.params, wp.target(), rewrites); !rewritten) {
        return std::unexpected(provision::to_app_error(rewritten.error()));
    }
    return {};
}

}  // namespace

std::expected<void, AppError> rewrite_wordpress_links(AppContext& ctx, const Site& site, std::string_view old_domain) {
    auto wp = wp_cli_inputs(ctx, site);
    if (!wp) return std::unexpected(wp.error());
    return rewrite_links(*wp, site, old_domain);
}

std::expected<void, AppError> replace_wordpress_url(AppContext& ctx, const Site& site, std::string_view old_domain) {
    auto wp = wp_cli_inputs(ctx, site);
    if (!wp) return std::unexpected(wp.error());
    if (auto rewritten = rewrite_links(*wp, site, old_domain); !rewritten) return rewritten;
    if (auto updated = provision::update_site_url_options(wp->env, wp->params, wp->target()); !updated) {
        return std::unexpected(provision::to_app_error(updated.error()));
    }
    return {};
}

std::expected<bool, AppError> set_wp_config_url(const AppContext& ctx, const Site& site) {
    auto name = names::SiteName::parse(site.name);
    if (!name) return std::unexpected(AppError::internal(name.error()));
    return provision::set_site_url_defines(ctx.paths.site_app_dir(*name) / "wp-config.php", site_url(site));
}

std::expected<std::vector<std::string>, AppError> apply_site_url_change(AppContext& ctx, const Site& site,
                                                                        std::string_view old_domain) {
    if (auto defines = set_wp_config_url(ctx, site); !defines) return std::unexpected(defines.error());
    std::vector<std::string> warnings;
    if (auto replaced = replace_wordpress_url(ctx, site, old_domain); !replaced) {
        warnings.push_back(fmt::format(
            "WordPress still has {} recorded in places, so some links and images may point at the old name: {}",
            old_domain, replaced.error().message()));
    }
    return warnings;
}

}  // namespace fennox::ops
