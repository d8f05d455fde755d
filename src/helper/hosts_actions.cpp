/*
 * Applies an add or a removal to the hosts file as one read, change and write. The two public
 * functions only prepare the site, its host names and the new lines; update_hosts does the work
 * for both. It splits the text into managed entries and other lines, changes the entries, renders
 * everything again and compares the result with what it read. The reply's flag tells whether the
 * file changed.
 */
#include "helper/hosts_actions.hpp"

#include "helper/hosts_accounts.hpp"
#include "helper/hosts_lock.hpp"

namespace fennox::helper {
namespace {

// Reads, takes the site's lines out and adds the new ones (when `other_accounts_refusal` allows it), and writes
// back only what differs, all under the hosts lock.
HelperResponse update_hosts(std::string_view action, const HostsTarget& hosts, uid_t account, const SiteLines& lines,
                            const std::vector<ManagedHostsEntry>& added, const DnsFlush& flush) {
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
        // Without an end marker nothing tells where the block stops, so a rewrite could take
        // unrelated lines for managed ones.
        if (file.unterminated_block) return fail(unterminated_block_message());
        // Judged on the entries as read: after drop_site_lines, another account's line that the
        // change removes would no longer be there to find.
        if (auto refusal = other_accounts_refusal(file.entries, lines, account)) {
            return HelperResponse::error(name, HelperErrorCode::InvalidArgument, std::move(*refusal));
        }
        drop_site_lines(file.entries, lines);
        file.entries.insert(file.entries.end(), added.begin(), added.end());
        const std::string new_text = render_hosts_file(file.other_lines, std::move(file.entries));
        // An add ends here when the lines dropped and the lines added render to the same text;
        // nothing is written or flushed.
        if (new_text == *old_text) return HelperResponse::ok(name, false);
        if (auto written = write_hosts_atomically(hosts, new_text, *old_text); !written) return fail(written.error());
    }
    if (flush) flush();  // outside the lock: a slow name cache must not hold up the next run
    return HelperResponse::ok(name, true);
}

}  // namespace

HelperResponse add_hosts_entries(const HostsTarget& hosts, uid_t account, std::string_view site_id,
                                 const std::vector<std::string>& hostnames, std::string_view ip, const DnsFlush& flush) {
    std::vector<ManagedHostsEntry> added;
    for (const auto& hostname : hostnames) {
        // Two host names give two entries that share site, address and account.
        added.push_back(ManagedHostsEntry{std::string(site_id), std::string(ip), hostname, account});
    }
    return update_hosts("add-hosts-entry", hosts, account, SiteLines{site_id, &hostnames}, added, flush);
}

HelperResponse remove_hosts_entries(const HostsTarget& hosts, uid_t account, std::string_view site_id,
                                    const DnsFlush& flush) {
    // With no host names and nothing to add, the shared path only drops lines.
    return update_hosts("remove-hosts-entry", hosts, account, SiteLines{site_id}, {}, flush);
}

}  // namespace fennox::helper
