#pragma once
// What is said beside a link to the site (login, Adminer) when the browser cannot open it yet, and
// what makes it open.
#include <optional>
#include <string>

#include "app/paths.hpp"
#include "router/router.hpp"
#include "store/records.hpp"

namespace fennox::access {

// None when the link opens: the domain resolves to this machine and `proxy` (this user's front
// proxy) serves the site there. Otherwise one warning:
// - another account's hosts line holds the name (read_site_hosts): name_taken_problem, whatever answers for it;
// - no hosts entry of the site: "{domain} does not resolve on this machine yet, so this link cannot open —
//   {hosts_advice}", with this process's way to run the helper and its line (keyed with the data
//   folder's owner id, drawn now when the folder has none yet, as the helper's run would);
// - an entry the resolver does not read: "this link cannot open yet: {hosts_problem}";
// - the name resolves but the front proxy does not serve the site: "this link cannot open yet:
//   {front_proxy_problem}", which names what makes it bind its ports when that is what it lacks.
std::optional<std::string> link_warning(const Paths& paths, const Site& site, const router::Router& proxy);

}  // namespace fennox::access
