#include "helper/hosts_actions.hpp"

#include "helper/hosts_block.hpp"
#include "helper/hosts_file.hpp"

namespace fennox::helper {
namespace {

// Reads, changes the entries, and writes back only what differs.
template <typename Change>
HelperResponse update_hosts(std::string_view action, const std::filesystem::path& hosts_path, const DnsFlush& flush,
                            Change change) {
    const std::string name(action);
    auto old_text = read_hosts_text(hosts_path);
    if (!old_text) return HelperResponse::error(name, HelperErrorCode::HostsIo, old_text.error());

    HostsFile file = parse_hosts_file(*old_text);
    change(file.entries);
    const std::string new_text = render_hosts_file(file.other_lines, std::move(file.entries));
    if (new_text == *old_text) return HelperResponse::ok(name, false);

    if (auto written = write_hosts_atomically(hosts_path, new_text); !written) {
        return HelperResponse::error(name, HelperErrorCode::HostsIo, written.error());
    }
    if (flush) flush();
    return HelperResponse::ok(name, true);
}

}  // namespace

HelperResponse add_hosts_entries(const std::filesystem::path& hosts_path, std::string_view site_id,
                                 const std::vector<std::string>& hostnames, std::string_view ip, const DnsFlush& flush) {
    return update_hosts("add-hosts-entry", hosts_path, flush, [&](std::vector<ManagedHostsEntry>& entries) {
        drop_site_entries(entries, site_id);
        for (const auto& hostname : hostnames) {
            entries.push_back(ManagedHostsEntry{std::string(site_id), std::string(ip), hostname});
        }
    });
}

HelperResponse remove_hosts_entries(const std::filesystem::path& hosts_path, std::string_view site_id,
                                    const DnsFlush& flush) {
    return update_hosts("remove-hosts-entry", hosts_path, flush,
                        [&](std::vector<ManagedHostsEntry>& entries) { drop_site_entries(entries, site_id); });
}

}  // namespace fennox::helper
