#pragma once
// What the hosts file holds for one site's name, read without privileges: the one reading that the access report,
// the warnings beside a link (login, Adminer) and the hosts step of create, start, the changes and fix-access share.
// Only a line of the site counts as its entry; a line of another account that names the domain holds the name
// for that account, and the helper adds no line of another account beside it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "access/hosts_block.hpp"
#include "app/paths.hpp"
#include "store/records.hpp"

namespace fennox::access {

struct SiteHosts {
    // A line of the site names the domain (site_hosts_entry): keyed with this data folder's owner id, or of the
    // older form keyed with the site's number alone, whoever wrote it.
    SiteHostsEntry entry = SiteHostsEntry::None;
    // Without such a line: the first line, in file order, of another site that records another account and names
    // the domain as the resolver reads names. The name leads to that account's site, and the helper refuses this
    // site a line for it.
    std::optional<ManagedHostsLine> taken_by;
    // Without either: the first line of another site that names the domain (another data folder's, or one that
    // records no account or this one): it is not the site's entry, yet the helper would add the site's own beside it.
    std::optional<ManagedHostsLine> other_line;

    friend bool operator==(const SiteHosts&, const SiteHosts&) = default;
};

// The reading of a hosts file's text for the site `site_id` named `domain`, of the data folder whose owner id is
// `owner` (none when it has none yet), run by `account` (the user id the helper that fennox starts acts for).
SiteHosts site_hosts(std::string_view text, std::string_view domain, std::int64_t site_id,
                     const std::optional<std::string>& owner, std::uint32_t account);

// site_hosts for this process: the file fennox checks (hosts_check_path), the data folder's owner id, and this
// process's real user id (for whom the helper acts, whether started directly or through sudo or pkexec). A file that
// cannot be read or is not UTF-8 holds nothing.
SiteHosts read_site_hosts(const Paths& paths, const Site& site);

}  // namespace fennox::access
