#pragma once
// ops/tools: the commands beside a site's life. Adminer, the access report and its repair,
// blueprints, and the upstream version lists. Uses ops/ and ops/site.
//
// The two commands for a site that does not open in the browser: the report of what stands in the
// way, and the repair of what can be repaired.
#include <expected>
#include <string>
#include <vector>

#include "access/access_report.hpp"
#include "app/app_error.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

// The site's access report, "started" as the site runs now (site_now: not for a site stored as
// running whose services are gone). When the site is started and the front proxy does not answer (and not
// for lack of permission), one quiet attempt brings the front proxy in line without elevation, and
// the report is made again after it. That attempt changes the front proxy,
// which only the holder of the instance lock may do: the command takes no lock of its own for the
// report, but takes it, without waiting, for the attempt, and leaves the front proxy alone (the
// first report stands) while another command holds it.
std::expected<access::AccessReport, AppError> site_access_report(AppContext& ctx, const SiteEntry& entry);

struct AccessRepair {
    bool reachable = false;
    // The repair's warnings, then the report's problems (none once the site is reachable).
    std::vector<std::string> warnings;
};

// The hosts entry through the helper when the hosts file has no line of the site for its domain
// ("hosts file: {}" when that fails), the front proxy with elevation (the port grant, once), then
// the report (for a repair: its problems name no command, the repair's warnings say what to run).
std::expected<AccessRepair, AppError> fix_site_access(AppContext& ctx, const SiteEntry& entry);

}  // namespace fennox::ops
