#pragma once
// Turning HTTPS on or off for a site.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app_error.hpp"
#include "ops/site_view.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

// The command `https NAME on|off`. Turning it on issues the domain's certificate; the database is
// brought up, the change's journal written (https_journal.hpp), the flag stored, WordPress's
// address follows (the wp-config.php defines when it has them, else its options through WP-CLI, a
// failure of which is the warning "WordPress still has the old URL recorded, so pages may
// redirect: {}"), the site's own links in the content take the new scheme (a failure is the
// warning "WordPress still has {old scheme}://{domain} recorded in places, so some links and
// images may point at the old name: {}"), and a running site is restarted with the new
// configuration and its site access ensured; then the journal goes. The current state returns the view at once. A site that was not
// running ends stopped.
std::expected<SiteView, AppError> set_https(AppContext& ctx, const SiteEntry& entry, bool on);

// The end of an HTTPS change that a killed or interrupted command left, for the entrance: none
// without a journal. Always forward: the certificate issued when turning on and it is missing, the
// flag stored, WordPress's address as set_https sets it (a failure of the options is part of the
// text), the site's processes stopped, so that a running site starts again with the configuration
// and route of its new address, and a site that was not running recorded as stopped. Returns what
// was done as a text.
std::expected<std::optional<std::string>, AppError> recover_https_change(AppContext& ctx, const Site& site,
                                                                         const std::filesystem::path& site_dir);

}  // namespace fennox::ops
