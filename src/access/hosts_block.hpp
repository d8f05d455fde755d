#pragma once
// The managed block of the hosts file as fennox-helper writes it, read line by line with the key that says whose
// line it is. The helper keeps its own reading of the same format; both are tested against tests/fixtures/hosts.
//
//   # BEGIN fennox managed block
//   {ip} {hostname} # site:{key} uid:{account}
//   # END fennox managed block
//
// " uid:{account}" is the user id of the account whose helper run wrote the line (lines written before it was
// recorded end after the key). A key is {number} (the site's id alone, as every line was keyed before the owner was named: each account and
// each data folder numbers its sites from 1, so it cannot tell whose site it is) or {number}@{owner} (the site's id
// in the store of one data folder, and that folder's owner id: 16 lowercase hexadecimal digits).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennox::access {

inline constexpr std::string_view managed_block_begin = "# BEGIN fennox managed block";
inline constexpr std::string_view managed_block_end = "# END fennox managed block";

inline constexpr std::size_t hosts_owner_length = 16;

struct HostsKey {
    std::string_view number;  // one or more ASCII digits
    std::string_view owner;   // empty for the older form
};

// An owner id: exactly 16 lowercase hexadecimal digits.
bool is_hosts_owner(std::string_view owner);

// The key's parts; none when the text is neither form.
std::optional<HostsKey> parse_hosts_key(std::string_view key);

// "{site_id}@{owner}".
std::string hosts_key(std::int64_t site_id, std::string_view owner);

struct ManagedHostsLine {
    std::string key;  // the text after "site:" up to the account's record, empty when the comment names no site
    std::string ip;
    std::string hostname;
    std::optional<std::uint32_t> account;  // the recorded account; none on a line written before it was recorded
    friend bool operator==(const ManagedHostsLine&, const ManagedHostsLine&) = default;
};

// The entries of every managed block, in file order: lines between the markers (white space around a marker
// allowed; a block without its end marker runs to the end of the file) with an address and a host name before "#".
std::vector<ManagedHostsLine> managed_hosts_lines(std::string_view text);

// Whether two host names name the same host for the resolver, which reads the hosts file without regard to letter
// case (ASCII) and takes a name with one dot at its end for the name without it; the helper compares names so when
// it refuses a name that another account's line holds.
bool same_host_name(std::string_view a, std::string_view b);

// How the block names a site's domain.
enum class SiteHostsEntry {
    None,   // no line of the site names it
    Older,  // only a line of the older form, keyed with the site's number alone
    Own,    // a line keyed with the site's number and this data folder's owner id
};

// A line of the site names the domain (byte for byte): keyed "{site_id}@{owner}" (Own, when an owner is given) or
// "{site_id}" alone (Older: it may be this site's line from before the owner was named, or another account's,
// which no one can tell). Lines of other owners never count. A line counts by its key, whichever account it
// records: an administrator may have run the helper line fennox printed for the site.
SiteHostsEntry site_hosts_entry(std::string_view text, std::string_view domain, std::int64_t site_id,
                                const std::optional<std::string>& owner);

}  // namespace fennox::access
