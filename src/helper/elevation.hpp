#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace fennox::helper {

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The real process environment.
std::optional<std::string> process_env(const std::string& name);

// Whether this run acts with rights its caller does not have, and for whom.
// An elevated run honours no path or override from its environment and accepts path arguments only
// inside the invoking user's fennox data folder.
struct Elevation {
    bool elevated = false;
    uid_t uid = static_cast<uid_t>(-1);  // the invoking user
    gid_t gid = static_cast<gid_t>(-1);  // that user's primary group, when known
    std::optional<std::filesystem::path> data_dir;  // that user's fennox data folder, when it can be told
};

// Elevated means: effective uid 0 and either a real uid that is not 0 (a set-uid install, the real uid is the
// invoking user) or real uid 0 started through pkexec or sudo (PKEXEC_UID / SUDO_UID name the invoking user).
// Plain root, or root going through sudo, is not elevated. An invoking user that cannot be read leaves
// `data_dir` empty, so every path argument is refused.
Elevation detect_elevation(uid_t real_uid, uid_t effective_uid, const EnvLookup& env);

// The invoking user's data folder: $XDG_DATA_HOME/fennox when that is absolute, else
// <home from the passwd entry>/.local/share/fennox.
std::optional<std::filesystem::path> user_data_dir(uid_t uid, const EnvLookup& env);

}  // namespace fennox::helper
