#pragma once
// The account rule of fennox-helper (its hosts_accounts), read from fennox's side so that, when the helper refuses a
// change (InvalidArgument), fennox can tell from the hosts file whose line stood in the way, and never hands the
// user a line to run that the helper would refuse them as well: only the account whose run wrote a line may
// replace or remove it, and no account may add a line for a host name that a line of another account names.
// Lines that record no account answer to their key, whoever asks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/hosts_block.hpp"

namespace fennox::access {

// The line of another account that the helper, acting for `account`, refuses a change for.
struct AccountRefusal {
    ManagedHostsLine line;  // the other account's line (its account recorded)
    // For an add: the add's host name that the line names (as the resolver reads names); empty when the line is one
    // the change would replace or remove (it carries the change's key, or for an add with a key that names its
    // owner, the older key {number} and one of the add's host names).
    std::string taken_name;
};

// The refusal of the change of `key` (an add of `hostnames`, or a removal when null) in a block of `lines`; none
// when the helper lets the change go ahead. The lines are tried in the helper's order: those the change would
// replace or remove first, then, for an add, each host name in turn.
std::optional<AccountRefusal> account_refusal(const std::vector<ManagedHostsLine>& lines, std::string_view key,
                                              const std::vector<std::string>* hostnames, std::uint32_t account);

// The helper's message for the refusal: "the hosts line of {name} for site_id {key} was written by another account
// (uid {n}); only that account may replace or remove it", or for a name taken "the host name {name} is taken: the
// hosts line of … (uid {n}), and only that account may add lines for that name".
std::string account_refusal_message(const AccountRefusal& refusal);

}  // namespace fennox::access
