#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace fennox::platform {

// The per-user base folders of the XDG layout, before any application folder is appended.
struct UserBaseDirs {
    std::filesystem::path data_home;
    std::filesystem::path config_home;
    std::filesystem::path cache_home;
};

// Reads XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME (relative values are ignored), falling back
// to HOME and then to the passwd entry of the current user for the home folder. None when no home
// folder can be found.
std::optional<UserBaseDirs> xdg_base_dirs();

// The same with the environment given as a lookup, for tests; `passwd_home` answers the account's home.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
std::optional<UserBaseDirs> xdg_base_dirs(const EnvLookup& env, const std::function<std::optional<std::string>()>& passwd_home);

}  // namespace fennox::platform
