#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "helper/elevation.hpp"
#include "helper/path_walk.hpp"
#include "helper/unique_fd.hpp"

// Opening the files that path arguments name, on their one resolution (see path_walk.hpp). An elevated run
// accepts only a file inside its invoking user's data folder: the nearest folder named "fennox" on the resolved
// way to the file, which that user must own. No link is followed inside that folder, and the run then acts on
// the open file only. Messages name places as the caller spelt them, never by where a link led. Both opens run
// while the caller's rights are held (`CallerFsRights`), which an elevated run gets only when it knows its user.
namespace fennox::helper {

// Opens what the resolved path argument names, read-only. Not elevated: as it is. Elevated: every folder below
// the data folder and the file itself must be owned by the invoking user or root and not be writable by group or
// others, no link may stand inside the data folder, and the file must be a regular file with a single link.
// Errors are reply messages that begin with `label`.
std::expected<UniqueFd, std::string> open_argument_file(const ResolvedPath& resolved, const Elevation& elevation,
                                                        std::string_view label);

// Opens (creating or truncating) the file that receives a copy of the reply. Elevated: its folder is checked
// as above, the file is never followed through a link, and a new file is given to the invoking user.
std::expected<UniqueFd, std::string> open_reply_file(const std::filesystem::path& path, const Elevation& elevation);

}  // namespace fennox::helper
