#pragma once

#include <sys/types.h>

#include <expected>
#include <string_view>
#include <string>
#include <vector>

#include "helper/capability_state.hpp"
#include "helper/elevation.hpp"

// Looking at path arguments with the invoking user's rights. Resolved as root, a path would tell its caller
// whether a file exists in a folder only root may enter ("not inside the data folder" for one name, "No such file
// or directory" for another), or where a link of /proc leads for a process of another account; with the user's
// file-system identity and no capability in effect every lookup fails or succeeds exactly as the user's own would.
namespace fennox::helper {

// While alive, file-system lookups and opens of this thread are checked as the invoking user's (file-system uid and
// gid, and that user's groups), and the thread has no capability in effect (CAP_SYS_PTRACE would open other
// accounts' /proc links, CAP_DAC_* their folders). Only the permitted set is kept, from which the helper's own
// rights come back when it ends. Inert unless the run is elevated.
class CallerFsRights {
public:
    // The reply text when the user's rights cannot be taken on (a run that goes on as root would leak), or when an
    // elevated run does not know its invoking user (it cannot tell whose data folder to accept).
    static std::expected<CallerFsRights, std::string> take(const Elevation& elevation, std::string_view label);

    CallerFsRights(CallerFsRights&& other) noexcept;
    CallerFsRights& operator=(CallerFsRights&&) = delete;
    CallerFsRights(const CallerFsRights&) = delete;
    CallerFsRights& operator=(const CallerFsRights&) = delete;
    ~CallerFsRights();

private:
    CallerFsRights() = default;

    bool active_ = false;
    bool ids_changed_ = false;  // the file-system identity was switched (a run as root); otherwise only capabilities
    CapabilityState saved_caps_;
    uid_t saved_uid_ = 0;
    gid_t saved_gid_ = 0;
    std::vector<gid_t> saved_groups_;
};

}  // namespace fennox::helper
