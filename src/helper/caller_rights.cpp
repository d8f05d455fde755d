#include "helper/caller_rights.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "helper/os_error.hpp"

namespace fennox::helper {
namespace {

// The group that owns nothing, for a user without a passwd entry.
constexpr gid_t no_group = 65534;

// The user's groups as a login would give them; the primary group alone when the passwd entry or the group list
// cannot be read.
std::vector<gid_t> groups_of(uid_t uid, gid_t primary) {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {primary};
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(pw.pw_name, primary, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(pw.pw_name, primary, groups.data(), &count) < 0) return {primary};
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

// setfsuid and setfsgid answer with the previous value whether or not the change took; asking again tells.
bool fs_uid_is(uid_t uid) { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid; }
bool fs_gid_is(gid_t gid) { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid; }

}  // namespace

std::expected<CallerFsRights, std::string> CallerFsRights::take(const Elevation& elevation, std::string_view label) {
    CallerFsRights rights;
    // Without the invoking user no data folder can be told as theirs, and no rights to take on: the path is refused.
    if (elevation.elevated && !elevation.user_known) {
        return std::unexpected(std::string(label) + ": the invoking user's fennox data folder is unknown");
    }
    if (!elevation.elevated || elevation.uid == 0) return rights;
    auto failure = [&](int errnum) {
        return std::unexpected(std::string(label) + ": cannot look at it with the invoking user's rights: " +
                               os_error_text(errnum));
    };

    rights.saved_caps_ = CapabilityState::of_thread();
    if (!rights.saved_caps_.valid()) return failure(errno);
    if (::geteuid() == 0) {
        const int count = ::getgroups(0, nullptr);
        if (count < 0) return failure(errno);
        rights.saved_groups_.resize(static_cast<std::size_t>(count));
        if (::getgroups(count, rights.saved_groups_.data()) < 0) return failure(errno);
        rights.saved_uid_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
        rights.saved_gid_ = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
    }
    // From here on the destructor puts back what was changed.
    rights.active_ = true;
    if (::geteuid() == 0) {
        const gid_t gid = elevation.gid == static_cast<gid_t>(-1) ? no_group : elevation.gid;
        const std::vector<gid_t> groups =
            elevation.gid == static_cast<gid_t>(-1) ? std::vector<gid_t>{} : groups_of(elevation.uid, gid);
        rights.ids_changed_ = true;
        if (::setgroups(groups.size(), groups.data()) != 0) return failure(errno);
        ::setfsgid(gid);
        if (!fs_gid_is(gid)) return failure(EPERM);
        ::setfsuid(elevation.uid);
        if (!fs_uid_is(elevation.uid)) return failure(EPERM);
    }
    // A start that gained capabilities (a set-uid or capability-granting file) keeps them in effect otherwise.
    if (!clear_effective_capabilities()) return failure(errno);
    return rights;
}

CallerFsRights::CallerFsRights(CallerFsRights&& other) noexcept
    : active_(std::exchange(other.active_, false)),
      ids_changed_(other.ids_changed_),
      saved_caps_(std::move(other.saved_caps_)),
      saved_uid_(other.saved_uid_),
      saved_gid_(other.saved_gid_),
      saved_groups_(std::move(other.saved_groups_)) {}

CallerFsRights::~CallerFsRights() {
    if (!active_) return;
    // The capabilities first: the group calls below need CAP_SETGID in effect.
    (void)saved_caps_.restore();
    if (!ids_changed_) return;
    ::setfsuid(saved_uid_);
    ::setfsgid(saved_gid_);
    (void)::setgroups(saved_groups_.size(), saved_groups_.data());
}

}  // namespace fennox::helper
