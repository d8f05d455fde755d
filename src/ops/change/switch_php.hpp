#pragma once
// Moving a site to another PHP version.
#include <expected>
#include <string_view>

#include "app/app_error.hpp"
#include "ops/site_view.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

// The version resolved (runtime::resolve_php_version) and checked by the version rule (Validation
// with its text, nothing touched); "Switching to PHP" {version}, PHP installed; a running site is
// stopped ("Stopping"), the version stored ("Applying PHP"), and the site started again with it
// (status "running", or "error" with the start's error, the new version staying stored). A stopped
// site only gets the version stored. Ends "Now running" "PHP {version}". The version the site has
// already is switched to all the same.
std::expected<SiteView, AppError> switch_php(AppContext& ctx, const SiteEntry& entry, std::string_view version);

}  // namespace fennox::ops
