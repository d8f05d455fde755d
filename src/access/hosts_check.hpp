#pragma once
// Whether the hosts file's managed block names a domain, read without any privilege.
#include <filesystem>
#include <string_view>

namespace fennox::access {

inline constexpr std::string_view managed_block_begin = "# BEGIN fennox managed block";

// The file the helper writes: FENNOX_HOSTS_PATH when it is set, else /etc/hosts.
std::filesystem::path hosts_check_path();

// True when the hosts file (hosts_check_path) has the line "# BEGIN fennox managed block" (white
// space around it allowed) and a line from there to the end names the domain; a file that cannot be
// read or is not UTF-8 gives false.
bool hosts_has_entry(std::string_view domain);

// The same rule on the file's text.
bool hosts_text_has_entry(std::string_view text, std::string_view domain);

// True when a word of the line before its first "#" (words split at Unicode white space) is the
// domain, byte for byte.
bool hosts_line_names(std::string_view domain, std::string_view line);

}  // namespace fennox::access
