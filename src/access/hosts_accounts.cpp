#include "access/hosts_accounts.hpp"

#include <algorithm>

namespace fennox::access {
namespace {

bool of_another_account(const ManagedHostsLine& line, std::uint32_t account) {
    return line.account && *line.account != account;
}

// What the change takes out of the block before it adds its lines: the key's lines, and for an add with a key that
// names its owner, the older lines keyed with its number alone that name one of its host names.
bool taken_out(const ManagedHostsLine& line, std::string_view key, const std::vector<std::string>* hostnames) {
    if (line.key == key) return true;
    if (hostnames == nullptr) return false;
    const auto parts = parse_hosts_key(key);
    if (!parts || parts->owner.empty() || line.key != parts->number) return false;
    return std::any_of(hostnames->begin(), hostnames->end(),
                       [&](const std::string& name) { return same_host_name(name, line.hostname); });
}

std::string whose_line(const ManagedHostsLine& line) {
    return "the hosts line of " + line.hostname + " for site_id " + line.key + " was written by another account (uid " +
           std::to_string(line.account.value_or(0)) + ")";
}

}  // namespace

std::optional<AccountRefusal> account_refusal(const std::vector<ManagedHostsLine>& lines, std::string_view key,
                                              const std::vector<std::string>* hostnames, std::uint32_t account) {
    for (const auto& line : lines) {
        if (of_another_account(line, account) && taken_out(line, key, hostnames)) return AccountRefusal{line, {}};
    }
    if (hostnames == nullptr) return std::nullopt;
    for (const auto& name : *hostnames) {
        for (const auto& line : lines) {
            if (of_another_account(line, account) && same_host_name(line.hostname, name)) {
                return AccountRefusal{line, name};
            }
        }
    }
    return std::nullopt;
}

std::string account_refusal_message(const AccountRefusal& refusal) {
    if (refusal.taken_name.empty()) return whose_line(refusal.line) + "; only that account may replace or remove it";
    return "the host name " + refusal.taken_name + " is taken: " + whose_line(refusal.line) +
           ", and only that account may add lines for that name";
}

}  // namespace fennox::access
