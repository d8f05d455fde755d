/*
 * Works out the current user's data, config and cache base folders from environment variables,
 * with the account database as the last source for the home folder. The overload without arguments
 * passes getenv and the passwd lookup to the other one, which holds the rules. A value from any
 * source counts only when it is an absolute path.
 */
#include "platform/user_dirs.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace fennox::platform {

namespace {

std::optional<std::string> passwd_home_of_current_user() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system names no limit; 16384 bytes are used then.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // An unknown user id is not an error for getpwuid_r: it returns 0 and leaves `result` null, so
    // both are tested.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr) {
        return std::nullopt;
    }
    if (pw.pw_dir == nullptr || pw.pw_dir[0] != '/') return std::nullopt;
    // `pw.pw_dir` points into `buf`, so the text must be copied before `buf` goes away.
    return std::string(pw.pw_dir);
}

std::optional<std::filesystem::path> absolute_var(const EnvLookup& env, const char* name) {
    auto value = env(name);
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

}  // namespace

std::optional<UserBaseDirs> xdg_base_dirs(const EnvLookup& env,
                                          const std::function<std::optional<std::string>()>& passwd_home) {
    std::optional<std::filesystem::path> home = absolute_var(env, "HOME");
    if (!home) {
        if (auto pw = passwd_home()) home = std::filesystem::path(*pw);
    }
    // With HOME=/home/ann and XDG_CACHE_HOME=cache, the relative value is ignored and the cache
    // folder becomes /home/ann/.cache.
    auto pick = [&](const char* var, const char* fallback) -> std::optional<std::filesystem::path> {
        if (auto value = absolute_var(env, var)) return value;
        if (home) return *home / fallback;
        return std::nullopt;
    };
    auto data = pick("XDG_DATA_HOME", ".local/share");
    auto config = pick("XDG_CONFIG_HOME", ".config");
    auto cache = pick("XDG_CACHE_HOME", ".cache");
    // A missing home folder matters only when one of the three variables is unusable too.
    if (!data || !config || !cache) return std::nullopt;
    return UserBaseDirs{*data, *config, *cache};
}

std::optional<UserBaseDirs> xdg_base_dirs() {
    return xdg_base_dirs(
        [](const char* name) -> std::optional<std::string> {
            const char* v = std::getenv(name);
            if (v == nullptr) return std::nullopt;
            return std::string(v);
        },
        passwd_home_of_current_user);
}

}  // namespace fennox::platform
