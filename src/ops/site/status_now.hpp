#pragma once
// What a site is doing now, as `list` shows it: its stored status read against what its folder
// records as unfinished and against what runs. A status that was right when it was stored may not
// be now: a command cut short, a service that died, a machine that restarted. `list` reads without
// the instance lock and changes nothing, so a command at work meanwhile is never disturbed.
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// "running" only while the site's database, PHP and web server run (site_services_live) and no
// stop or delete of it is recorded unfinished; such a stop or delete, or a stored "running" whose
// services are gone, reads "stopped". A start recorded unfinished (or a stored "starting") reads
// "starting" while `command_at_work` (some fennox command holds the instance lock, and may be that
// start), else "stopped": the next command that names the site ends what it left. Other statuses
// read as stored.
SiteStatus status_now(const AppContext& ctx, const Site& site, bool command_at_work);

// Whether a fennox command holds the instance lock now.
bool command_at_work(const AppContext& ctx);

}  // namespace fennox::ops
