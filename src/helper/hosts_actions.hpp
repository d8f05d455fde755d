#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "helper/dns_flush.hpp"
#include "helper/hosts_file.hpp"
#include "helper/response.hpp"

// The two hosts-file actions. Their arguments are validated before they are called and passed unchanged.
// Each reads, changes and writes the file under the hosts lock, so runs at the same time take turns and none
// loses another's change. `account` is the account the run acts for (see `acting_account`): every line an add
// writes records it, and a change that would replace or remove a line another account wrote, or an add for a host
// name that a line of another account names, is refused (InvalidArgument) with nothing written (see
// hosts_accounts.hpp). A file whose managed block has a begin marker and no end marker is never rewritten
// (HostsIo).
namespace fennox::helper {

// Gives the site one line per host name in the managed block, replacing every earlier line of the site (and an
// older-form line of the same site number and host name, see `SiteLines`).
// Writes only when the text changes; after a write the name cache is flushed.
HelperResponse add_hosts_entries(const HostsTarget& hosts, uid_t account, std::string_view site_id,
                                 const std::vector<std::string>& hostnames, std::string_view ip, const DnsFlush& flush);

// Takes the site's lines out of the managed block; writes only when the text changes.
HelperResponse remove_hosts_entries(const HostsTarget& hosts, uid_t account, std::string_view site_id,
                                    const DnsFlush& flush);

}  // namespace fennox::helper
