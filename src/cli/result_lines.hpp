#pragma once
// The result lines of info, list, blueprints and versions, each ending in a line end. Padded fields
// are filled with spaces on the right up to their width in characters (code points); a longer value
// is printed whole.
#include <cstddef>
#include <string>
#include <vector>

#include "access/access_report.hpp"
#include "app/global_config.hpp"
#include "app/paths.hpp"
#include "ops/site_view.hpp"
#include "ops/transfer/leftovers.hpp"
#include "store/records.hpp"

namespace fennox::cli {

// The seven lines of `info`: "data dir    : {}", "config file : {}", "cache dir   : {}",
// "database    : {}", "default php : {}", "default db  : mariadb {}", "router mode : {}" (its text
// in config.toml).
std::string info_lines(const Paths& paths, const GlobalConfig& config);

// "(no sites yet)" for no view, else one line per view:
// "{name:16} {domain:22} {status:8} php {php:8} {engine word} {db version:9} {web server:6} wp {wp}",
// the engine word being "mysql" when the view's engine is exactly "mysql", else "mariadb".
std::string site_list_lines(const std::vector<ops::SiteView>& views);

// "(no blueprints yet)" for none, else "{name:28} PHP {php:10} WordPress {wp}" per blueprint.
std::string blueprint_lines(const std::vector<Blueprint>& blueprints);

// "saved blueprint {} (id {}): PHP {}, WordPress {}"
std::string saved_blueprint_line(std::string_view name, std::int64_t id, std::string_view php, std::string_view wp);

// The report of `prune`: "nothing left behind", or per leftover "orphaned" ("removed" with
// `removed`), the size right-aligned in 8 characters, two spaces and the path; a folder in use says
// "in use" instead and ends with the services that run from it, "(running: mariadb, php)". Then the
// total of the others, "reclaimable: {size} in {n} item(s)" ("reclaimed ..."), and, when nothing
// was removed and something could be, "re-run with --yes to delete". When every leftover is in use,
// the total is "nothing left behind".
std::string prune_lines(const std::vector<ops::Leftover>& leftovers, bool removed);

// The access report's seven label lines, each label padded to 14 characters before ": ", flags as
// "yes" or "NO": domain, started, hosts entry, resolves, front proxy, site backend (followed by the
// site's own address, "(http://127.0.0.1:{port})", when the report knows its port), reachable.
std::string access_report_lines(const access::AccessReport& report);

// For a view with a local address (its domain does not lead to it): "{name} answers at {address}
// until {domain} is reachable: see “fennox access {name}”". Empty otherwise.
std::string local_address_line(const ops::SiteView& view);

// "reachable     : yes" or "reachable     : NO".
std::string reachable_line(bool reachable);

// The error of a repair that left the site unreachable: "{name} is still not reachable at {domain};
// the warnings above say what stands in the way".
std::string still_unreachable(const Site& site);

// "{count} versions; newest first:" ("1 version; ..."), then the first `limit` versions as "  {version}".
std::string version_lines(const std::vector<std::string>& versions, std::size_t limit);

}  // namespace fennox::cli
