#include "helper/hosts_actions.hpp"

#include "helper/hosts_block.hpp"
#include "helper/hosts_lock.hpp"

namespace fennox::helper {
namespace {

// Reads, changes the entries, and writes back only what differs, all under the hosts lock.
template <typename Change>
HelperResponse update_hosts(std::string_view action, const HostsTarget& hosts, const DnsFlush& flush, Change change) {
    const std::string name(action);
    auto fail = [&](std::string message) {
        return HelperResponse::error(name, HelperErrorCode::HostsIo, std::move(message));
    };
    {
        auto lock = lock_hosts_file(hosts.path);
        if (!lock) return fail(lock.error());
        auto old_text = read_hosts_text(hosts.path);
        if (!old_text) return fail(old_text.error());

        HostsFile file = parse_hosts_file(*old_text);
        change(file.entries);
        const std::string new_text = render_hosts_file(file.other_lines, std::move(file.entries));
        if (new_text == *old_text) return HelperResponse::ok(name, false);
        if (auto written = write_hosts_atomically(hosts, new_text, *old_text); !written) return fail(written.error());
    }
    if (flush) flush();  // outside the lock: a slow name cache must not hold up the next run
    return HelperResponse::ok(name, true);
}

}  // namespace

HelperResponse add_hosts_entries(const HostsTarget& hosts, std::string_view site_id,
                                 const std::vector<std::string>& hostnames, std::string_view ip, const DnsFlush& flush) {
    return update_hosts("add-hosts-entry", hosts, flush, [&](std::vector<ManagedHostsEntry>& entries) {
        drop_site_entries(entries, site_id);
        drop_superseded_entries(entries, site_id, hostnames);
        for (const auto& hostname : hostnames) {
            entries.push_back(ManagedHostsEntry{std::string(site_id), std::string(ip), hostname});
        }
    });
}

HelperResponse remove_hosts_entries(const HostsTarget& hosts, std::string_view site_id, const DnsFlush& flush) {
    return update_hosts("remove-hosts-entry", hosts, flush,
                        [&](std::vector<ManagedHostsEntry>& entries) { drop_site_entries(entries, site_id); });
}

}  // namespace fennox::helper
