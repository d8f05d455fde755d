#pragma once
// Making one site reachable: its hosts entry (through the helper, when the managed block has no line of the site
// for its domain) and the front proxy's routes. Problems come back as warnings; nothing here fails its caller.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_scope.hpp"
#include "access/elevate_error.hpp"
#include "access/hosts_block.hpp"
#include "app/paths.hpp"
#include "store/records.hpp"

namespace fennox::access {

// Whether the site has no hosts entry (read_site_hosts): no line of the site names its domain, neither one keyed
// with this data folder's owner id nor one of the older form keyed with the site's number alone, whoever wrote
// it. A hosts file that cannot be read counts as having none.
bool hosts_entry_missing(const Paths& paths, const Site& site);

// Why the site has no hosts entry after ensure_hosts_entry.
struct HostsEntryError {
    // Another account's line of another site holds the domain (SiteHosts::taken_by): the helper adds no line of
    // another account for that name, so it is not asked (or it refused, the line having come meanwhile), and no
    // line for a person to run is given: the name leads to that site, and the way out is another name.
    std::optional<ManagedHostsLine> taken_by;
    // Otherwise the failure: the helper's error with the line that makes the change by hand, or, where the helper
    // refused the change for another account's line under the site's key (account_refusal), whose the line is,
    // with the line for that account to run (ElevateError::hint_account).
    elevate::ElevateError error;
};

// The helper's add-hosts-entry for the site: its key "{id}@{owner id of the data folder}" (the id is drawn
// first when the folder has none), its domain, 127.0.0.1. The helper takes over a line of the older form for
// the same site number and domain, and refuses (InvalidArgument) when a line it would replace, or a line that
// names the domain, records another account than the one it runs for. A name that another account's line holds
// fennox reads off the hosts file first, and then does not ask; a refusal (InvalidArgument) is read off the file
// again.
std::expected<void, HostsEntryError> ensure_hosts_entry(const Paths& paths, const Site& site);

// The helper's remove-hosts-entry for a deleted site: its lines keyed with the data folder's owner id, then,
// when a line of the older form keyed with its number alone names its domain, that key too. The helper is not
// started for a key that has no line in a hosts file fennox can read; it refuses to remove lines that record
// another account, and that failure says whose the line is, its line being for that account to run. Every key
// is tried; the failures, one per key in that order (each with the helper line that removes that key's lines
// by hand), none when every line went.
std::vector<elevate::ElevateError> remove_hosts_entries(const Paths& paths, std::int64_t site_id,
                                                       std::string_view domain);

// The hosts entry when hosts_entry_missing says so ("{domain} will not resolve — {error}" when the helper
// fails; name_taken_problem when another account's line holds the name), then ensure_front_proxy without
// elevation, whatever the first step gave.
std::vector<std::string> ensure_site_access(AccessScope& scope, const Site& site);

}  // namespace fennox::access
