#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "helper/unique_fd.hpp"

// The one reading of a path argument: it is resolved component by component through open descriptors, each
// looked up in the folder opened before it, as the kernel would ("..", links and all), so every check of a run
// (where the path leads, which data folder it lies in, who owns each folder on the way) looks at the same
// folders and the file that is finally opened. An elevated run walks with its caller's rights (see
// `CallerFsRights`): a folder the caller cannot enter stops the walk as it would stop the caller's own lookup.
// Links are read as text and their target walked from the folder that holds them; a link of /proc that stands
// for a process's folder is therefore read, and followed, only where the caller could read it.
namespace fennox::helper {

// One folder or file the walk reached, in the order of the resolved path from the root folder down.
struct WalkStep {
    std::string name;       // its name in the folder above it
    UniqueFd fd;            // opened with O_PATH, never following a link
    struct stat st {};      // of that descriptor
    std::size_t given = 0;  // how many components of the path as given had been taken when it was reached
};

// A link the walk followed.
struct FollowedLink {
    // The folders from the root folder down to the one that holds the link (device and inode of each).
    std::vector<std::pair<dev_t, ino_t>> folders;
    std::size_t given = 0;  // as WalkStep::given, for the link itself
};

struct ResolvedPath {
    std::vector<std::string> given;  // the components of the path as given, made absolute (against the working folder)
    std::vector<WalkStep> steps;     // every folder from the root folder down, and what the path names last
    std::vector<FollowedLink> links;

    // The resolved path: "/" and the steps' names.
    [[nodiscard]] std::filesystem::path canonical() const;
    // The first `count` components of the path as given: how the caller spelt the place a step was reached
    // through. Messages name places this way only, never by a resolved path.
    [[nodiscard]] std::filesystem::path given_prefix(std::size_t count) const;
    // Whether the followed link stood in the folder steps[step] or below it.
    [[nodiscard]] bool link_inside(const FollowedLink& link, std::size_t step) const;
    // The folder that holds what the path names last (the root folder when nothing lies between).
    [[nodiscard]] std::expected<UniqueFd, int> parent_folder() const;
};

// Resolves the path (it must exist; an empty path names nothing). Errors are errno values.
std::expected<ResolvedPath, int> walk_path(const std::filesystem::path& path);

// Opens what the walk reached last, for reading (never following a link), and checks that it is the same file.
std::expected<UniqueFd, int> reopen_for_reading(const ResolvedPath& resolved);

}  // namespace fennox::helper
