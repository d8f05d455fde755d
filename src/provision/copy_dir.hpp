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
// that is not a folder and fails to copy is left out. A source that cannot be listed gives an empty
// list and creates nothing. Errors (Io): the destination cannot be created, or anything below a
// top-level folder fails.
std::expected<std::vector<std::string>, ProvisionError> copy_dir_all(const std::filesystem::path& source,
                                                                     const std::filesystem::path& destination);

}  // namespace fennox::provision
