#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "helper/hosts_block.hpp"

// Which changes of the managed block a run may make for the account it acts for (see `acting_account`). Every line
// records the account whose run wrote it; lines written before accounts were recorded answer to their key, whoever
// asks. Another account's line is never replaced or removed, and its host name is never given a line of a second
// account: the resolver answers with the first line that names a host, and the block is sorted by key, so such a
// line could take the name over.
namespace fennox::helper {

// The refusal of the change that takes out `lines` (and, for an add, names `lines.hostnames`) for `account`, as
// the reply's message; none when the change may go ahead. Host names compare as the resolver reads them
// (`same_host_name`).
std::optional<std::string> other_accounts_refusal(const std::vector<ManagedHostsEntry>& entries,
                                                  const SiteLines& lines, uid_t account);

}  // namespace fennox::helper
