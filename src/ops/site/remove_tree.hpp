#pragma once
// Removing the folders of a site: a containment test first, then a removal that retries (another
// program may still hold a file for a moment) and never follows a symbolic link out of the tree.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>

#include "app/app_error.hpp"

namespace fennox::ops {

// Whether `path` lies strictly inside `root`: not the root itself (a trailing separator makes no
// difference), beginning with all of the root's components, and ending in a normal name. Compares
// components only; "..", links and case are not resolved, so callers pass paths without "..".
bool path_is_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// Removes the folder with everything in it; links inside are removed, never entered, and a path
// that is itself a link loses only the link. A path that does not exist counts as removed. Up to
// five tries, waiting 200 ms times the try's number after each failed one; after the fifth,
// Internal "could not remove {path}: {reason}", the path being the entry inside the folder whose
// removal failed (a file in a read-only folder, a mount point), else the folder.
std::expected<void, AppError> remove_tree(const std::filesystem::path& folder);

// The same with the removal and the wait given, for tests. `remove` returns 0 or an errno value.
using RemoveFn = std::function<int(const std::filesystem::path&)>;
using SleepFn = std::function<void(std::chrono::milliseconds)>;
std::expected<void, AppError> remove_tree(const std::filesystem::path& folder, const RemoveFn& remove,
                                          const SleepFn& sleep);

}  // namespace fennox::ops
