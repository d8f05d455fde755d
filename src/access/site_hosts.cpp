/*
 * Sorts the managed hosts lines for one site into its own entry, a line of another account holding
 * the name, or some other site's line. read_site_hosts supplies the file text, owner id and user
 * id; site_hosts decides from these alone.
 */
#include "access/site_hosts.hpp"

#include "access/hosts_check.hpp"
#include "access/hosts_owner.hpp"
#include "platform/proc_info.hpp"

namespace fennox::access {

SiteHosts site_hosts(std::string_view text, std::string_view domain, std::int64_t site_id,
                     const std::optional<std::string>& owner, std::uint32_t account) {
    SiteHosts hosts;
    hosts.entry = site_hosts_entry(text, domain, site_id, owner);
    if (hosts.entry != SiteHostsEntry::None) return hosts;
    const std::string number = std::to_string(site_id);
    // Without an owner id both keys compared below are the bare number.
    const std::string own = owner ? hosts_key(site_id, *owner) : number;
    for (auto& line : managed_hosts_lines(text)) {
        // A line under the site's own keys that writes the name in another letter case is no other site's.
        if (!same_host_name(line.hostname, domain) || line.key == own || line.key == number) continue;
        if (line.account && *line.account != account) {
            hosts.taken_by = std::move(line);
            // An earlier line may already be stored; clearing it keeps at most one of the two set.
            hosts.other_line.reset();
            return hosts;
        }
        // The scan goes on after this, since a later line may record another account and outranks
        // it.
        if (!hosts.other_line) hosts.other_line = std::move(line);
    }
    return hosts;
}

SiteHosts read_site_hosts(const Paths& paths, const Site& site) {
    const auto text = read_hosts_check_file();
    if (!text) return {};
    return site_hosts(*text, site.domain, site.id, read_hosts_owner(paths.data_dir), platform::current_uid());
}

}  // namespace fennox::access
