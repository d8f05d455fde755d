#pragma once
// For operations that need a site's services (its database above all): a site is started first
// when its services are not live, whatever its stored status says, and a site that was not running
// is stopped again when the operation ends.
#include <expected>

#include "app/app_error.hpp"
#include "services/site_runtime.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

struct LiveSite {
    // The site's stored status was not "running": the operation stops it again at its end.
    bool stop_after = false;
};

// Leaves a site alone whose stored status is "running" and whose services are live (site_services_live); starts any other
// with start_site (so a site recorded as running whose processes are gone, after a reboot or a kill,
// is brought back and stays running). Errors: those of start_site.
std::expected<LiveSite, AppError> ensure_site_live(AppContext& ctx, const Site& site);

}  // namespace fennox::ops
