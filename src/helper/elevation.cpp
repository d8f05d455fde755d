#include "helper/elevation.hpp"

#include <pwd.h>

#include <cstdlib>
#include <vector>

#include "helper/user_id.hpp"

namespace fennox::helper {
namespace {

// The user's primary group from the passwd entry.
std::optional<gid_t> primary_group(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) return std::nullopt;
    return pw.pw_gid;
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
    const char* value = ::secure_getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Elevation detect_elevation(const ProcessRights& rights, const EnvLookup& env) {
    Elevation e;
    if (!holds_privilege(rights)) return e;

    std::optional<uid_t> invoking;
    if (rights.real_uid != 0) {
        invoking = rights.real_uid;
    } else {
        const auto sudo = env("SUDO_UID");
        const auto pkexec = env("PKEXEC_UID");
        if (!sudo && !pkexec) return e;  // plain root
        if (sudo) {
            invoking = parse_user_id(*sudo);
            if (pkexec && parse_user_id(*pkexec) != invoking) invoking = std::nullopt;
        } else {
            invoking = parse_user_id(*pkexec);
        }
        if (invoking == uid_t{0}) return e;  // root that went through a launcher still acts for itself
    }

    e.elevated = true;
    if (!invoking) return e;  // an unreadable or disputed invoking user: no path is accepted, no line written
    e.user_known = true;
    e.uid = *invoking;
    if (const auto gid = primary_group(e.uid)) e.gid = *gid;
    return e;
}

std::optional<uid_t> acting_account(const Elevation& elevation, const ProcessRights& rights) {
    if (!elevation.elevated) return rights.real_uid;
    if (!elevation.user_known) return std::nullopt;
    return elevation.uid;
}

}  // namespace fennox::helper
