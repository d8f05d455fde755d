#pragma once
// What the site operations ask of the access area: a site made reachable (hosts entry, front proxy),
// the front proxy refreshed after a stop or a delete, and a deleted site's hosts entries dropped.
// Problems come back as warnings (or are only logged), never as a failure of the operation.
#include <string>
#include <vector>

#include "access/access_scope.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// What the access area uses of the context, lent for one call.
access::AccessScope access_scope(AppContext& ctx);

// The hosts entry asked of the helper when the hosts file lacks the domain, then the front proxy
// brought in line with the stored sites; their warnings in that order.
std::vector<std::string> ensure_site_access(AppContext& ctx, const Site& site);

// Where a running site answers when its domain does not bring the browser to it (no name lookup to
// a loopback address, or no front proxy of ours serving it): "http://127.0.0.1:{http port}". Empty
// when the domain works.
std::string local_address_unless_served(const AppContext& ctx, const Site& site);

// For a command that prints a link to the site (login, Adminer): the warning that the link cannot
// open yet (the site's domain does not resolve to this machine, or the front proxy does not serve it
// there), with what to run; none when it opens.
std::vector<std::string> link_warnings(const AppContext& ctx, const Site& site);

// The front proxy brought in line without elevation; each warning is logged as "router: {}" and
// returned.
std::vector<std::string> ensure_front_proxy_logged(AppContext& ctx);

// Asks the helper to drop the site's hosts entries. What it could not drop is logged and returned as
// warnings: "{domain} stays in the hosts file — {error}", the error naming the helper line that
// drops it by hand.
std::vector<std::string> remove_hosts_entries(AppContext& ctx, const Site& site);

}  // namespace fennox::ops
