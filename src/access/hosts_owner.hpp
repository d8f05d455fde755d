#pragma once
// The owner id of a fennox data folder: 16 random lowercase hexadecimal digits, drawn once and kept in the file
// "hosts-owner" of the folder. Every hosts line the folder's sites get carries it ({site id}@{owner}), so the
// sites of another account or another data folder, numbered from 1 as well, never take or drop each other's lines.
// The id travels with the folder when it moves.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fennox::access {

inline constexpr std::string_view hosts_owner_file = "hosts-owner";

// The folder's owner id; none when it has none yet (or the file holds no id).
std::optional<std::string> read_hosts_owner(const std::filesystem::path& data_dir);

// The folder's owner id, drawn and stored first when it has none. Two runs that draw at once keep the one stored
// first. The error names the file and why it cannot be read or written.
std::expected<std::string, std::string> ensure_hosts_owner(const std::filesystem::path& data_dir);

}  // namespace fennox::access
