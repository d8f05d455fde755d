#pragma once
// WordPress's own record of a site's address, brought in line after the address changed (domain
// move, HTTPS change, import). These steps need the site's database running.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// WordPress's "home" and "siteurl" options set to the site's URL (site_url of the record).
// Errors: Runtime (WP-CLI install), Provision (the WP-CLI run: "WP-CLI could not record the new
// address in WordPress's options (exit {code}): {wp_cli_error_summary of its output}").
std::expected<void, AppError> sync_wordpress_url(AppContext& ctx, const Site& site);

// The site's own links in every table with the site's prefix (GUIDs excepted) made to follow the
// record (provision::site_link_rewrites): links to `old_domain`, when it differs from the record's
// domain, and links to the record's domain under the other scheme, moved to the record's scheme and
// domain; what is left of `old_domain` as a host, under any other scheme and protocol-relative,
// moved to the record's domain. A link counts only where its host ends after the domain, so other
// hosts that merely begin with it are left alone; scheme and host count in any letter case, and
// slashes escaped as JSON does count too. Before each rewrite the site's database server tells
// which columns hold its links, and WP-CLI reads only those (all of them when the server could not
// tell); a rewrite with no such column runs no WP-CLI. Errors as sync_wordpress_url, the WP-CLI
// run's saying "WP-CLI could not rewrite the links in WordPress's content (exit {code}): {…}".
std::expected<void, AppError> rewrite_wordpress_links(AppContext& ctx, const Site& site, std::string_view old_domain);

// rewrite_wordpress_links, then the two options set. Errors as sync_wordpress_url.
std::expected<void, AppError> replace_wordpress_url(AppContext& ctx, const Site& site, std::string_view old_domain);

// The WP_HOME and WP_SITEURL lines of the site's wp-config.php set to the record's URL (site_url):
// true when the file has such lines, false when it has none and was left untouched (WP-CLI's
// config create writes none). Errors: Internal for a record whose name is no site name, and the
// file's own.
std::expected<bool, AppError> set_wp_config_url(const AppContext& ctx, const Site& site);

// Everything a change of address does to WordPress, for a record that already holds the new
// domain and HTTPS flag: the WP_HOME and WP_SITEURL lines of wp-config.php rewritten (an error ends
// it: Internal), then the links of `old_domain` rewritten and the options set; a failure there only
// adds the warning "WordPress still has {old domain} recorded in places, so some links and images
// may point at the old name: {error}" to the returned list. The domain move and the import of a
// site from another address use it.
std::expected<std::vector<std::string>, AppError> apply_site_url_change(AppContext& ctx, const Site& site,
                                                                        std::string_view old_domain);

}  // namespace fennox::ops
