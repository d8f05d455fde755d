#pragma once
// Making one site reachable: its hosts entry (through the helper, when the managed block has no line of the site
// for its domain) and the front proxy's routes. Problems come back as warnings; nothing here fails its caller.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_scope.hpp"
#include "access/elevate_error.hpp"
#include "app/paths.hpp"
#include "store/records.hpp"

namespace fennox::access {

// Whether the helper is to be asked for the site's hosts entry: no line of the site names its domain, neither one
// keyed with this data folder's owner id nor one of the older form keyed with the site's number alone (see
// site_hosts_entry). A hosts file that cannot be read counts as having none.
bool hosts_entry_missing(const Paths& paths, const Site& site);

// The helper's add-hosts-entry for the site: its key "{id}@{owner id of the data folder}" (the id is drawn
// first when the folder has none), its domain, 127.0.0.1. The helper takes over a line of the older form for
// the same site number and domain, and refuses (InvalidArgument) when a line it would replace records another
// account than the one it runs for.
std::expected<void, elevate::ElevateError> ensure_hosts_entry(const Paths& paths, const Site& site);

// The helper's remove-hosts-entry for a deleted site: its lines keyed with the data folder's owner id, then,
// when a line of the older form keyed with its number alone names its domain, that key too. The helper is not
// started for a key that has no line in a hosts file fennox can read; it refuses to remove lines that record
// another account. Every key is tried; the failures, one per key in that order (each with the helper line
// that removes that key's lines by hand), none when every line went.
std::vector<elevate::ElevateError> remove_hosts_entries(const Paths& paths, std::int64_t site_id,
                                                       std::string_view domain);

// The hosts entry when hosts_entry_missing says so ("{domain} will not resolve — {error}" when the helper
// fails), then ensure_front_proxy without elevation, whatever the first step gave.
std::vector<std::string> ensure_site_access(AccessScope& scope, const Site& site);

}  // namespace fennox::access
