/*
 * Decides whether a change to the managed block conflicts with another account's lines, and words
 * the refusal. The lines to be taken out are checked first, then each host name of an add against
 * the whole block, whatever the site. The first conflict found gives the message.
 */
#include "helper/hosts_accounts.hpp"

#include "helper/host_name.hpp"

namespace fennox::helper {
namespace {

bool of_another_account(const ManagedHostsEntry& line, uid_t account) {
    return line.account && *line.account != account;
}

// "the hosts line of {name} for site_id {key} was written by another account (uid {n})"
std::string whose_line(const ManagedHostsEntry& line) {
    // Needs a recorded account; callers make sure of it by testing of_another_account first.
    return "the hosts line of " + line.hostname + " for site_id " + line.site_id +
           " was written by another account (uid " + std::to_string(*line.account) + ")";
}

}  // namespace

std::optional<std::string> other_accounts_refusal(const std::vector<ManagedHostsEntry>& entries,
                                                  const SiteLines& lines, uid_t account) {
    for (const auto& e : entries) {
        if (of_another_account(e, account) && lines.holds(e)) {
            return whose_line(e) + "; only that account may replace or remove it";
        }
    }
    if (lines.hostnames == nullptr) return std::nullopt;
    for (const auto& hostname : *lines.hostnames) {
        for (const auto& e : entries) {
            // If uid 1001 has a line for App.test, uid 1000 cannot add app.test under any site.
            if (of_another_account(e, account) && same_host_name(e.hostname, hostname)) {
                return "the host name " + hostname + " is taken: " + whose_line(e) +
                       ", and only that account may add lines for that name";
            }
        }
    }
    return std::nullopt;
}

}  // namespace fennox::helper
