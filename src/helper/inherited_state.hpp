#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// What a privileged run inherits from whoever started it (resource limits, signal dispositions and mask, umask,
// working folder) and would otherwise pass on to the files it writes and the system tools it starts as root.
namespace fennox::helper {

// Where relative path arguments start from.
struct WorkingFolder {
    bool left = false;             // the run moved to "/"; relative arguments name paths below `caller`
    std::filesystem::path caller;  // the caller's working folder, when it could be read
    int error = 0;                 // why it could not be, otherwise (an errno value)
};

// Raises the limits that can cut a write or a tool short (file size, CPU time, address space, data, process
// count; at least 1024 open files and an 8 MiB stack) as far as the rights allow, restores every signal's default
// disposition and unblocks all signals, sets the umask to 022 and moves to "/". Returns the caller's folder.
WorkingFolder reset_inherited_state();

// The path argument as the caller meant it: relative ones below the caller's folder once the run has left it.
// Errors are reply messages that begin with `label`.
std::expected<std::filesystem::path, std::string> resolve_path_argument(const WorkingFolder& folder,
                                                                        const std::filesystem::path& path,
                                                                        std::string_view label);

}  // namespace fennox::helper
