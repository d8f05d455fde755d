#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "helper/elevation.hpp"
#include "helper/unique_fd.hpp"

// Opening the files that path arguments name. An elevated run opens them once, component by component
// from the invoking user's data folder (the nearest folder named "fennox" above the path, which that user must
// own), never following a link, and then acts on that open file only.
namespace fennox::helper {

// Opens the file a path argument names, read-only. Not elevated: an ordinary open of the path. Elevated:
// the path must lie inside the data folder, and every folder on the way below it and the file itself must
// be owned by the invoking user or root, not be writable by group or others, and not be a link; the file
// must be a regular file with a single link. Errors are reply messages that begin with `label`.
std::expected<UniqueFd, std::string> open_argument_file(const std::filesystem::path& path,
                                                        const Elevation& elevation, std::string_view label);

// Opens (creating or truncating) the file that receives a copy of the reply. Elevated: its folder is checked
// as above, the file is never followed through a link, and a new file is given to the invoking user.
std::expected<UniqueFd, std::string> open_reply_file(const std::filesystem::path& path, const Elevation& elevation);

}  // namespace fennox::helper
