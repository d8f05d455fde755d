/*
 * Brings a WordPress site's own record of its address in line with the site record, through WP-CLI
 * for the database and by a direct edit for wp-config.php. The functions that touch the database
 * gather their WP-CLI inputs anew on each call and hand them to two private steps, one setting the
 * address options and one rewriting links in content. Before a rewrite, the database server is
 * asked which columns hold matching links, and that list narrows WP-CLI's work. Nothing is kept
 * between calls, so the site record passed in must already carry the new domain and HTTPS flag.
 */
#include "ops/change/wordpress_url.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "app/log.hpp"
#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "ops/change/wp_cli_inputs.hpp"
#include "ops/log_target.hpp"
#include "ops/site/service_inputs.hpp"
#include "ops/site_view.hpp"
#include "provision/provision_error.hpp"
#include "provision/runner.hpp"
#include "provision/wp_config_edit.hpp"
#include "provision/wp_options.hpp"
#include "services/db_text_search.hpp"

namespace fennox::ops {

namespace {

// Both phrases complete the sentence "WP-CLI could not {}", so they begin with a bare verb and
// take no full stop.
constexpr std::string_view record_address = "record the new address in WordPress's options";
constexpr std::string_view rewrite_content = "rewrite the links in WordPress's content";

// These failures end up in warnings, one line each: what WP-CLI could not do, in words, and what it
// said of its error (not the whole output, which may hold tables of what it did before).
AppError url_step_error(std::string_view what, const provision::ProvisionError& error) {
    // Only a WpCli error is worded here from its exit code and summary; any other kind goes
    // through the general conversion and `what` is dropped.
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

// The columns that may hold what `rewrite` changes, found by the site's database server; none when
// the search failed, and WP-CLI then looks at every column.
std::optional<std::vector<std::string>> columns_to_rewrite(const AppContext& ctx, const Site& site,
                                                           const provision::UrlRewrite& rewrite) {
    // WordPress uses a post's guid as a lasting identifier, which feed readers compare, so it
    // keeps the old address.
    static const std::vector<std::string> skip{"guid"};
    auto inputs = service_inputs(ctx, site);
    // No list means "unknown" and makes WP-CLI look everywhere, whereas an empty list means that
    // no column holds a link. The two must not be confused.
    if (!inputs) return std::nullopt;
    auto found = services::columns_holding(inputs->env, inputs->plan, rewrite.needles, skip);
    if (!found) {
        log::warn(log_target, "looking for the site's links failed; every column is rewritten",
                  {{"site", site.name}, {"error", found.error().message()}});
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (auto& hit : *found) {
        // A column name may come up in several hits but is kept once, in order of first
        // appearance: post_content, meta_value, post_content gives post_content, meta_value. The
        // comparison comes before the move, while the hit still owns its text.
        if (std::ranges::find(names, hit.column) == names.end()) names.push_back(std::move(hit.column));
    }
    return names;
}

// Each rewrite in turn, on the columns that hold its links when it runs (the first rewrite makes
// links the second may look for).
std::expected<void, AppError> rewrite_links(const AppContext& ctx, const WpCliInputs& wp, const Site& site,
                                            std::string_view old_domain) {
    for (const auto& rewrite : provision::site_link_rewrites(old_domain, site.domain, site.https)) {
        const auto columns = columns_to_rewrite(ctx, site, rewrite);
        // The first failure ends the loop. Rewrites that already ran stay in the database, as
        // nothing here undoes them.
        if (auto rewritten = provision::rewrite_site_links(wp.env, wp.params, wp.target(), rewrite, columns);
            !rewritten) {
            return std::unexpected(url_step_error(rewrite_content, rewritten.error()));
        }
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
    return rewrite_links(ctx, *wp, site, old_domain);
}

// One set of WP-CLI inputs serves both steps.
std::expected<void, AppError> replace_wordpress_url(AppContext& ctx, const Site& site, std::string_view old_domain) {
    auto wp = wp_cli_inputs(ctx, site);
    if (!wp) return std::unexpected(wp.error());
    // The options come last because they are set outright to the record's URL, whatever the
    // rewrite left in them. When the rewrite fails, they are not set at all.
    if (auto rewritten = rewrite_links(ctx, *wp, site, old_domain); !rewritten) return rewritten;
    return update_url_options(*wp);
}

std::expected<bool, AppError> set_wp_config_url(const AppContext& ctx, const Site& site) {
    auto name = names::SiteName::parse(site.name);
    // The folder is built from the parsed name, so a name that breaks the rule never becomes part
    // of a path.
    if (!name) return std::unexpected(AppError::internal(name.error()));
    return provision::set_site_url_defines(ctx.paths.site_app_dir(*name) / "wp-config.php", site_url(site));
}

std::expected<std::vector<std::string>, AppError> apply_site_url_change(AppContext& ctx, const Site& site,
                                                                        std::string_view old_domain) {
    // WordPress lets WP_HOME and WP_SITEURL override its stored options, so an old address left
    // here would win over anything set in the database. The test is on the error alone: a result
    // of false, for a file without such lines, lets the change go on.
    if (auto defines = set_wp_config_url(ctx, site); !defines) return std::unexpected(defines.error());
    std::vector<std::string> warnings;
    // From here on a failure no longer fails the call: the caller gets a success holding one
    // warning and has to look at the list to notice. An empty list means that both database steps
    // went through.
    if (auto replaced = replace_wordpress_url(ctx, site, old_domain); !replaced) {
        warnings.push_back(fmt::format(
            "WordPress still has {} recorded in places, so some links and images may point at the old name: {}",
            old_domain, replaced.error().message()));
    }
    return warnings;
}

}  // namespace fennox::ops
