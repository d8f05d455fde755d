#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "helper/elevation.hpp"

// The hosts file on disk: where it is, reading it, and replacing it whole.
namespace fennox::helper {

inline constexpr std::string_view system_hosts_path = "/etc/hosts";

// FENNOX_HOSTS_PATH (when set and valid Unicode, used unchanged) for a run that is not elevated;
// otherwise the system hosts file.
std::filesystem::path hosts_file_path(const Elevation& elevation, const EnvLookup& env);

// The file's text; a missing file (or folder) reads as empty text. Errors are reply messages.
std::expected<std::string, std::string> read_hosts_text(const std::filesystem::path& path);

// The hosts path with its extension replaced by "fennox.tmp" (hosts -> hosts.fennox.tmp).
std::filesystem::path hosts_temp_path(const std::filesystem::path& path);

// Writes the text through the temporary file and renames it over the hosts file. The new file keeps the old one's
// mode and owner (a new hosts file gets 0644). When the file cannot be replaced, because it is a mount point
// (a bind-mounted hosts file), lies on a read-only folder, or its owner cannot be kept, it is rewritten in place.
std::expected<void, std::string> write_hosts_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace fennox::helper
