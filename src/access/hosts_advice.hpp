#pragma once
// What a user is told about a site's name and the hosts file: why the name does not lead to the
// site, and what makes it resolve on this machine.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/elevation_method.hpp"
#include "access/hosts_block.hpp"
#include "store/records.hpp"

namespace fennox::access {

// Why the domain does not resolve, given whether `hosts_file` (the one fennox checks) has its
// entry. Without one: "{domain} is not in the hosts file, so the browser cannot resolve it". With
// one: "{domain} is in the hosts file but the system resolver has not picked it up yet". A file
// other than the system's is named, and with the entry in it, the text says that the system's
// resolver never reads it: "{domain} is in {file}, which is not the system's hosts file
// (/etc/hosts), so the system resolver never reads it".
std::string hosts_problem(std::string_view domain, bool hosts_entry, const std::filesystem::path& hosts_file);

// Another account's line holds the domain (SiteHosts::taken_by): "another account's hosts line (uid {n}) holds
// {domain}, so the name leads to that account's site — “fennox domain {site} <DOMAIN>” gives {site} a name of its
// own". The helper refuses the site a line for that name, so nothing else is offered.
std::string name_taken_problem(const Site& site, const ManagedHostsLine& line);

// Only another site's line names the domain (SiteHosts::other_line): "{domain} is in the hosts file, but by another
// site's line (site:{key}), not by one of {site}", a file other than the system's named as in hosts_problem.
std::string other_line_problem(const Site& site, const ManagedHostsLine& line,
                               const std::filesystem::path& hosts_file);

// The helper's add-hosts-entry arguments for the site, keyed "{site id}@{owner}".
std::vector<std::string> add_hosts_entry_args(const Site& site, std::string_view owner);

// What makes the domain resolve, after a dash. With a way to elevate: "“fennox fix-access {site}”
// will add it to the hosts file" (with " (asks for your password once)" for pkexec). Without one:
// "adding it to the hosts file needs administrator rights — run this once: {helper_line}", or,
// without a helper line (the helper is not installed, or another account than root could change
// it), "add the line “127.0.0.1 {domain}” to /etc/hosts as administrator".
std::string hosts_advice(const Site& site, elevate::ElevationMethod method,
                         const std::optional<std::string>& helper_line);

}  // namespace fennox::access
