#pragma once
// What a write of fennox's killed between its temporary file and the rename leaves: a file named
// like the one it was to replace, followed by ".tmp-" and six letters or digits
// (platform::staged_file_target), beside a file fennox writes in a site folder. Such a file is half
// written or a stale copy; nothing reads it.
#include <filesystem>
#include <vector>

namespace fennox::ops {

// Whether the file `relative` (to the site folder) is such a leftover: in fennox's own folders
// (conf's, logs, run) any temporary name; in the site folder itself, in app and in its must-use
// plugins folder only those of the files fennox writes there (journals, wp-config.php, router.php,
// the Adminer entry, the login plugin...), so that no file of the user's is ever taken for one.
bool is_write_leftover(const std::filesystem::path& relative);

// Removes every such leftover in the site folder, never following a link to a folder; returns the
// files removed.
std::vector<std::filesystem::path> remove_write_leftovers(const std::filesystem::path& site_dir);

}  // namespace fennox::ops
