#pragma once
// Deleting a site with everything fennox made for it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

// What a delete that went through could not do, one warning each (the site's hosts lines that stay).
using DeleteWarnings = std::vector<std::string>;

// Records the delete in the site folder (ops/entrance/lifecycle_journal.hpp) when the folder is there, then
// finish_site_delete. A record that is already gone only has its row deleted and the front proxy
// refreshed.
std::expected<DeleteWarnings, AppError> delete_site(AppContext& ctx, std::int64_t id);

// The command `delete`: delete_site of the site the entrance handed over (put right first, so the
// certificate folder of the domain the site ends up with is the one removed).
std::expected<DeleteWarnings, AppError> delete_site(AppContext& ctx, const SiteEntry& entry);

// A delete from its first step on, as delete_site begins it and as the next command finishes one
// that a kill cut short: the site's processes end, found through this run's jobs, the pid files in
// its folder and the site's ports (end_site_processes; the ports find them also when the folder
// was moved away with its pid files). When some of them cannot be ended nothing is removed: the
// record stays, now "stopped", the delete's journal goes, and the error (Service) names what still
// runs. Otherwise the folder's content goes with the journal last (a delete cut short meanwhile is
// finished by the next command that names the site), then the certificate folder, the hosts entries
// (what the helper could not remove does not stop the delete: it is the warnings, which name the
// helper line that removes it by hand), the folder itself, the record, and the front proxy's route
// (its warnings only logged). A folder that cannot be removed ends the delete with that error,
// naming the entry that stood in the way; the record stays, "stopped" since its services are down.
std::expected<DeleteWarnings, AppError> finish_site_delete(AppContext& ctx, const Site& site);

// Removes the site folder (refused with Validation "{path} is not inside the sites directory;
// refusing to delete it" unless it lies inside the sites folder) and the domain's certificate
// folder when it lies inside the ca folder. Links are removed, never followed.
std::expected<void, AppError> delete_site_folder(const AppContext& ctx, std::string_view name, std::string_view domain);

}  // namespace fennox::ops
