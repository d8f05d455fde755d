#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "provision/provision_error.hpp"

namespace fennox::provision {

// Copies a folder's contents into `destination` (created with its parents): folders recursively,
// everything else as a file replacing an existing one. A symbolic link is never followed into a
// folder. Returns the names of the top-level entries copied, in listing order; a top-level entry
// that is not a folder and fails to copy is left out, unless the disk is full. A source that cannot
// be listed gives an empty list and creates nothing. Errors (Io): the destination cannot be
// created, anything below a top-level folder fails, or a copy runs out of space. An Io error names
// the path and the system's reason, "No space left on device (os error 28)" for a full disk.
std::expected<std::vector<std::string>, ProvisionError> copy_dir_all(const std::filesystem::path& source,
                                                                     const std::filesystem::path& destination);

// Copies a file's bytes and permission bits (a link at the source followed) to `to`, replacing a file
// there. Errors (Io) as copy_dir_all's.
std::expected<void, ProvisionError> copy_file_replacing(const std::filesystem::path& from,
                                                        const std::filesystem::path& to);

// Copies one entry of any kind to `to`, which must not exist yet: a folder with everything below
// it, a link as a link, a file with its permission bits; anything else is refused. Errors (Io) as
// copy_dir_all's.
std::expected<void, ProvisionError> copy_entry(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace fennox::provision
