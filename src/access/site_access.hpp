#pragma once
// Making one site reachable: its hosts entry (through the helper, when the managed block lacks it)
// and the front proxy's routes. Problems come back as warnings; nothing here fails its caller.
#include <expected>
#include <string>
#include <vector>

#include "access/access_scope.hpp"
#include "access/elevate_error.hpp"
#include "store/records.hpp"

namespace fennox::access {

// The helper's add-hosts-entry for the site: its id in decimal, its domain, 127.0.0.1.
std::expected<void, elevate::ElevateError> ensure_hosts_entry(const Site& site);

// The hosts entry when hosts_has_entry says it is missing ("{domain} will not resolve — {error}" when
// the helper fails), then ensure_front_proxy without elevation, whatever the first step gave.
std::vector<std::string> ensure_site_access(AccessScope& scope, const Site& site);

}  // namespace fennox::access
