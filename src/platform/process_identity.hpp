#pragma once
// Whether a process that a pid file names is really the one we expect, before anything signals it:
// the id may have been handed to an unrelated process since the file was written.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fennox::platform {

struct ProcessIdentity {
    // Executables the process may run, compared with /proc/PID/exe after resolving links.
    std::vector<std::filesystem::path> programs;
    // Alternatively, file names the executable may have ("mariadbd"), for callers that do not know
    // the install path. A process matches when either list matches.
    std::vector<std::string> program_names;
    // When set, an executable matched by file name must also lie inside this folder (another version
    // of the same program in the same install tree, for example).
    std::filesystem::path program_names_inside;
    // The process's working folder must lie inside this folder.
    std::filesystem::path folder;
};

// True when `pid` names a process that is alive (not a zombie), runs as our user (real and
// effective id), runs one of the expected programs and works inside the expected folder.
bool process_has_identity(std::uint32_t pid, const ProcessIdentity& identity);

}  // namespace fennox::platform
