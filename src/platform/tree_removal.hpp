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

// Gives the folder `path` and every folder below it their owner's full permissions, never following
// a link, so that a tree unpacked with read-only folders can be removed. Does what it can and stays
// silent about the rest: the removal that follows says what stood in the way.
void open_up_tree(const std::filesystem::path& path);

}  // namespace fennox::platform
