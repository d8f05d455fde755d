#pragma once
// What the ends of interrupted changes share: the site's processes stopped, whatever an earlier
// command left of them, a site that was not running before the change recorded as stopped, the
// site's certificate issued when the change ended before it was, and the text that says what was
// done.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// Stops the services of the site as this run's jobs, the pid files in its folder and the site's
// ports know them (end_site_processes); whatever engine or web server they run. Never fails.
void stop_site_processes(AppContext& ctx, const Site& site, const std::filesystem::path& site_dir);

// stop_site_processes, then the status "stopped". Errors: Internal for the status write.
std::expected<void, AppError> stop_and_record_stopped(AppContext& ctx, const Site& site,
                                                      const std::filesystem::path& site_dir);

// The status "stopped" for a site that was not running before the change (starting it was part of
// the change); nothing when it was. Errors: Internal for the status write.
std::expected<void, AppError> record_stopped_unless(AppContext& ctx, const Site& site, bool was_running);

// The site certificate of `domain` issued by the current authority when its file does not exist.
// Errors: Tls.
std::expected<void, AppError> issue_missing_site_cert(AppContext& ctx, std::string_view domain);

// Removes a finished or undone change's dump (`dump` relative to the site folder) and the partial
// files a dump cut short by a kill left beside it, once the journal that names it is gone: nothing
// reads them any more, and they would stay in the site folder for good. Never fails; a file that
// cannot be removed is logged. With `partials_only` a complete dump stays (it may be an earlier
// change's, which is kept on purpose).
void remove_change_dump(const std::filesystem::path& site_dir, std::string_view dump, bool partials_only = false);

// `done` followed by "; {warning}" for each warning.
std::string with_warnings(std::string done, const std::vector<std::string>& warnings);

}  // namespace fennox::ops
