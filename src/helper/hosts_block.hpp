#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

// The managed block of the hosts file: its one definition, read here and by `fennox`.
//   # BEGIN fennox managed block
//   {ip} {hostname} # site:{site_id}
//   # END fennox managed block
namespace fennox::helper {

inline constexpr std::string_view hosts_begin_marker = "# BEGIN fennox managed block";
inline constexpr std::string_view hosts_end_marker = "# END fennox managed block";

// One line of the block. Fields in sort order; texts compare as unsigned bytes.
struct ManagedHostsEntry {
    std::string site_id;
    std::string ip;
    std::string hostname;

    friend bool operator==(const ManagedHostsEntry&, const ManagedHostsEntry&) = default;
    friend std::strong_ordering operator<=>(const ManagedHostsEntry& a, const ManagedHostsEntry& b);
};

struct HostsFile {
    std::vector<std::string> other_lines;       // every line outside the block, unchanged, in file order
    std::vector<ManagedHostsEntry> entries;     // entries of every block, in file order
};

// Splits the text into lines (LF or CRLF ends) and reads the block(s); markers are recognised after trimming
// white space. A BEGIN without END makes the rest of the file block content.
HostsFile parse_hosts_file(std::string_view text);

// Removes every entry of the site (byte-for-byte match); the others keep their order.
void drop_site_entries(std::vector<ManagedHostsEntry>& entries, std::string_view site_id);

// For a key that names its owner ({number}@{owner}, see hosts_key.hpp): removes the lines of the older form keyed
// {number} alone that name one of `hostnames`, the line that site wrote before its owner was named and that the
// new lines take over. Older lines for other host names stay, since another account or data folder may have
// written them. A key of the older form removes nothing here.
void drop_superseded_entries(std::vector<ManagedHostsEntry>& entries, std::string_view site_id,
                             const std::vector<std::string>& hostnames);

// Removes every entry equal to the one before it (the list is sorted).
void dedup_entries(std::vector<ManagedHostsEntry>& entries);

// The file's new text: the other lines, then the sorted, de-duplicated block (none when there are no entries),
// each line ended by a line feed.
std::string render_hosts_file(const std::vector<std::string>& other_lines, std::vector<ManagedHostsEntry> entries);

}  // namespace fennox::helper
