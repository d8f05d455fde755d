#pragma once
// Deleting a site with everything fennox made for it.
#include <cstdint>
#include <expected>
#include <string_view>

#include "app/app_error.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

// Stops the site's services (a failure is ignored), removes its folder and its certificate folder
// (a failure ends the delete with the record kept, now "stopped" since its services are down, and
// names the entry that could not be removed), asks the helper to drop its hosts entries (any
// outcome ignored), deletes the record, and refreshes the front proxy (warnings only logged). A
// record that is already gone only has its row deleted and the front proxy refreshed.
std::expected<void, AppError> delete_site(AppContext& ctx, std::int64_t id);

// The command `delete`: delete_site of the site the entrance handed over (put right first, so the
// certificate folder of the domain the site ends up with is the one removed).
std::expected<void, AppError> delete_site(AppContext& ctx, const SiteEntry& entry);

// Removes the site folder (refused with Validation "{path} is not inside the sites directory;
// refusing to delete it" unless it lies inside the sites folder) and the domain's certificate
// folder when it lies inside the ca folder. Links are removed, never followed.
std::expected<void, AppError> delete_site_folder(const AppContext& ctx, std::string_view name, std::string_view domain);

}  // namespace fennox::ops
