#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "helper/unique_fd.hpp"

// The lock that keeps two runs from interleaving their read-modify-write of one hosts file.
namespace fennox::helper {

// The lock file beside the hosts file: its extension replaced by "fennox.lock" (hosts -> hosts.fennox.lock).
std::filesystem::path hosts_lock_path(const std::filesystem::path& hosts_path);

// Waits for the exclusive lock of the hosts file and holds it while the descriptor lives. The lock file is
// created 0600 and never followed through a link, so only its owner can hold it. Where its folder is read-only,
// the hosts file itself is locked. Where this run cannot create files at all (folder missing or not writable for
// it, or read-only with no hosts file), it cannot replace the hosts file either and gets an empty descriptor.
// Errors are reply messages.
std::expected<UniqueFd, std::string> lock_hosts_file(const std::filesystem::path& hosts_path);

}  // namespace fennox::helper
