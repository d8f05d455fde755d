#pragma once
#include <filesystem>

namespace fennox::platform {

// Creates `dir` and its missing parents. The folder itself gets `mode` from the start when it is
// new (less the umask); parents that are created get the usual 0755 less the umask. A folder that
// exists already is fine and keeps its mode. Returns 0 or an errno value.
int make_dir_tree(const std::filesystem::path& dir, unsigned mode);

// Renames the folder `from` to `to` only when nothing stands at `to` (EEXIST or ENOTEMPTY otherwise),
// in one step where the file system allows it. Returns 0 or an errno value.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace fennox::platform
