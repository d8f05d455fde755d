#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "helper/elevation.hpp"

// The hosts file on disk: where it is, reading it, and replacing it whole.
namespace fennox::helper {

inline constexpr std::string_view system_hosts_path = "/etc/hosts";

// The hosts file a run works on.
struct HostsTarget {
    std::filesystem::path path;
    // Runs once the new text is complete, just before it replaces the file; a test's pause point, empty otherwise.
    std::function<void()> before_replace;
};

// FENNOX_HOSTS_PATH (when set and valid Unicode, used unchanged), unless the run was elevated from another user
// (`detect_elevation`); otherwise the system hosts file. Root that starts the helper itself, and an ordinary user,
// may aim it at a file of their choosing (fennox reads that same file); a caller who only borrows root's rights
// may not.
std::filesystem::path hosts_file_path(const Elevation& elevation, const EnvLookup& env);

// The file's text; a missing file (or folder) reads as empty text. Errors are reply messages.
std::expected<std::string, std::string> read_hosts_text(const std::filesystem::path& path);

// The hosts path with its extension replaced by "fennox.tmp" (hosts -> hosts.fennox.tmp).
std::filesystem::path hosts_temp_path(const std::filesystem::path& path);

// Writes the text through the temporary file and renames it over the hosts file; the caller holds the hosts lock.
// A temporary file left by a run that died is removed first, the new one is created exclusively, and it replaces
// the hosts file only once all of the text is in it. The new file keeps the old one's mode and owner (a new hosts
// file gets 0644, and owner and group root when root writes it). When the file cannot be replaced, because it is a mount point (a bind-mounted hosts file), lies
// on a read-only folder, or its owner cannot be kept, it is rewritten in place; should that stop midway, `old_text`
// is put back.
std::expected<void, std::string> write_hosts_atomically(const HostsTarget& target, std::string_view text,
                                                        std::string_view old_text);

}  // namespace fennox::helper
