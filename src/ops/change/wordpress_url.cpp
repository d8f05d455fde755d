#include "ops/change/wordpress_url.hpp"

#include <fmt/format.h>

#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "ops/change/wp_cli_inputs.hpp"
#include "ops/site_view.hpp"
#include "provision/provision_error.hpp"
#include "provision/runner.hpp"
#include "provision/wp_config_edit.hpp"
#include "provision/wp_options.hpp"

namespace fennox::ops {

namespace {

constexpr std::string_view record_address = "record the new address in WordPress's options";
constexpr std::string_view rewrite_content = "rewrite the links in WordPress's content";

// These failures end up in warnings, one line each: what WP-CLI could not do, in words, and what it
// said of its error (not the whole output, which may hold tables of what it did before).
AppError url_step_error(std::string_view what, const provision::ProvisionError& error) {
    if (error.kind() != provision::ProvisionError::Kind::WpCli) return provision::to_app_error(error);
    return AppError::provision(fmt::format("WP-CLI could not {} (exit {}): {}", what, error.exit_code(),
                                           provision::wp_cli_error_summary(error.text())));
}

std::expected<void, AppError> update_url_options(const WpCliInputs& wp) {
    if (auto updated = provision::update_site_url_options(wp.env, wp.params, wp.target()); !updated) {
        return std::unexpected(url_step_error(record_address, updated.error()));
    }
    return {};
}

std::expected<void, AppError> rewrite_links(const WpCliInputs& wp, const Site& site, std::string_view old_domain) {
    const auto rewrites = provision::site_link_rewrites(old_domain, site.domain, site.https);
    if (auto rewritten = provision::rewrite_site_links(wp.env, wp.params, wp.target(), rewrites); !rewritten) {
        return std::unexpected(url_step_error(rewrite_content, rewritten.error()));
    }
    return {};
}

}  // namespace

std::expected<void, AppError> sync_wordpress_url(AppContext& ctx, const Site& site) {
    auto wp = wp_cli_inputs(ctx, site);
    if (!wp) return std::unexpected(wp.error());
    return update_url_options(*wp);
}

std::expected<void, AppError> rewrite_wordpress_links(AppContext& ctx, const Site& site, std::string_view old_domain) {
    auto wp = wp_cli_inputs(ctx, site);
    if (!wp) return std::unexpected(wp.error());
    return rewrite_links(*wp, site, old_domain);
}

std::expected<void, AppError> replace_wordpress_url(AppContext& ctx, const Site& site, std::string_view old_domain) {
    auto wp = wp_cli_inputs(ctx, site);
    if (!wp) return std::unexpected(wp.error());
    if (auto rewritten = rewrite_links(*wp, site, old_domain); !rewritten) return rewritten;
    return update_url_options(*wp);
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
