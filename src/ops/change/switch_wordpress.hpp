#pragma once
// Moving a site to another WordPress version in place, its content kept. Before anything changes the
// database is dumped (the migration cannot be reversed) and the old core is copied aside, with a
// journal in the site folder; a switch that fails is rolled back at once, one that is killed or
// interrupted is put right by the next command that names the site (recover_wordpress_switch).
#include <expected>
#include <filesystem>
#include <string_view>

#include "app/app_error.hpp"
#include "ops/site_view.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

struct WordPressSwitchResult {
    SiteView view;
    // The database as it was before the switch, kept in the site's backups folder for the user.
    std::filesystem::path dump;
};

// "Moving to WordPress" {version}: the version resolved ("latest" and spaces as provisioning
// resolves them) and checked by the version rule (Validation with its text, nothing touched), its
// archive fetched, WP-CLI installed, then what the switch needs running: a site recorded running is
// started again when its services are not live; of any other site only the database comes up, for
// the switch alone, and the site is stopped again at the end (the site's record never says running
// meanwhile, and a killed switch leaves nothing of it running). Then the switch itself ("Replacing
// WordPress core and migrating the database —"), ending "Now running" "WordPress {version}". A
// failed switch is Provision with the step's text and what became of the site.
std::expected<WordPressSwitchResult, AppError> switch_wordpress(AppContext& ctx, const SiteEntry& entry,
                                                                std::string_view version);

}  // namespace fennox::ops
