#pragma once
#include <filesystem>

namespace fennox::platform {

// Removes `path` and, when it is a folder, everything below it, relative to folder descriptors and
// without following a symbolic link anywhere: a link (the path itself included) is removed as a
// link, never entered, so nothing outside the tree can be touched even when a folder inside it is
// swapped for a link meanwhile. Returns 0 or the errno value of the first failure (ENOENT when the
// path does not exist); what was removed before a failure stays removed. `failed`, when given, gets
// the path of the entry whose removal failed (empty on success), so the caller can name it.
int remove_tree_nofollow(const std::filesystem::path& path, std::filesystem::path* failed = nullptr);

}  // namespace fennox::platform
