#pragma once

#include <optional>
#include <string_view>

// The key a managed hosts line carries after "# site:", which says whose line it is. Two forms:
//   {number}          the site's id alone, as every line was keyed before the owner was named. Each account and
//                     each data folder numbers its sites from 1, so such a key cannot tell whose site it is.
//   {number}@{owner}  the site's id in the store of one fennox data folder, and that folder's owner id: 16
//                     lowercase hexadecimal digits drawn at random once per data folder.
// `fennox` writes the same rule on its side; both are tested against tests/fixtures/hosts.
namespace fennox::helper {

inline constexpr std::size_t hosts_owner_length = 16;

struct HostsKey {
    std::string_view number;  // one or more ASCII digits
    std::string_view owner;   // empty for the older form
};

// The key's parts; none when the text is neither form.
std::optional<HostsKey> parse_hosts_key(std::string_view key);

}  // namespace fennox::helper
