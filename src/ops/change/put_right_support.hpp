#pragma once
// What the ends of interrupted changes share: the site's processes stopped, whatever an earlier
// command left of them, and a site that was not running before the change recorded as stopped.
#include <expected>
#include <filesystem>

#include "app/app_error.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// Stops the services of the site as this run's jobs and the pid files in its folder know them;
// only the name and the folder matter, whatever engine or web server they run. Never fails.
void stop_site_processes(AppContext& ctx, const Site& site, const std::filesystem::path& site_dir);

// stop_site_processes, then the status "stopped". Errors: Internal for the status write.
std::expected<void, AppError> stop_and_record_stopped(AppContext& ctx, const Site& site,
                                                      const std::filesystem::path& site_dir);

}  // namespace fennox::ops
