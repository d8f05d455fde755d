#pragma once

#include <sys/types.h>

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The managed block of the hosts file: its one definition, read here and by `fennox`.
//   # BEGIN fennox managed block
//   {ip} {hostname} # site:{site_id} uid:{account}
//   # END fennox managed block
// " uid:{account}" records the account (user id) whose run wrote the line: only that account's runs replace or
// remove it. Lines written before the account was recorded end after the site id; they answer to their site id
// alone, as they always did.
namespace fennox::helper {

inline constexpr std::string_view hosts_begin_marker = "# BEGIN fennox managed block";
inline constexpr std::string_view hosts_end_marker = "# END fennox managed block";

// One line of the block. Fields in sort order; texts compare as unsigned bytes, a line without an account
// before one with.
struct ManagedHostsEntry {
    std::string site_id;
    std::string ip;
    std::string hostname;
    std::optional<uid_t> account;  // the account that wrote the line; none for a line written before it was kept

    friend bool operator==(const ManagedHostsEntry&, const ManagedHostsEntry&) = default;
    friend std::strong_ordering operator<=>(const ManagedHostsEntry& a, const ManagedHostsEntry& b);
};

struct HostsFile {
    std::vector<std::string> other_lines;       // every line outside the block, unchanged, in file order
    std::vector<ManagedHostsEntry> entries;     // entries of every block, in file order
    // A BEGIN line whose block has no END line: the rest of the file was read as block content, so a rewrite
    // would drop its lines without "#" and turn the others into managed lines. Such a file is not rewritten.
    bool unterminated_block = false;
};

// Splits the text into lines (LF or CRLF ends) and reads the block(s); markers are recognised after trimming
// white space. A BEGIN without END makes the rest of the file block content (and sets `unterminated_block`).
HostsFile parse_hosts_file(std::string_view text);

// The reply message for a file with `unterminated_block`.
std::string unterminated_block_message();

// What a change takes out of the block before it adds its own lines: every entry of the site (byte-for-byte
// match of the site id), and for an add with a key that names its owner ({number}@{owner}, see hosts_key.hpp)
// the lines of the older form keyed {number} alone that name one of `hostnames` as the resolver reads names
// (`same_host_name`): the line that site wrote before its owner was named, which the new lines take over. Older
// lines for other host names stay, since another account or data folder may have written them. A remove passes no
// host names.
struct SiteLines {
    std::string_view site_id;
    const std::vector<std::string>* hostnames = nullptr;  // an add's host names; null for a remove

    [[nodiscard]] bool holds(const ManagedHostsEntry& entry) const;
};

// Removes the lines the change takes out; the others keep their order.
void drop_site_lines(std::vector<ManagedHostsEntry>& entries, const SiteLines& lines);

// Removes every entry equal to the one before it (the list is sorted).
void dedup_entries(std::vector<ManagedHostsEntry>& entries);

// The file's new text: the other lines, then the sorted, de-duplicated block (none when there are no entries),
// each line ended by a line feed.
std::string render_hosts_file(const std::vector<std::string>& other_lines, std::vector<ManagedHostsEntry> entries);

}  // namespace fennox::helper
