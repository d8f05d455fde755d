#pragma once
// Whether a program file can be changed by root alone, so that a line telling an administrator to
// run it with root's rights runs what the administrator expects.
#include <filesystem>

namespace fennox::platform {

// Follows `path` as the kernel does (a relative path from the current folder, every link on the way
// and at the end), and tells whether no account but root can change what it leads to: every folder
// passed, every link and the file itself are owned by root; the file and the folders are not
// writable by group or others, except a folder with the sticky bit (like /tmp), where no other
// account may rename or remove root's entries. A path that cannot be followed (missing, unreadable,
// too many links) gives false.
bool only_root_can_change(const std::filesystem::path& path);

}  // namespace fennox::platform
