#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "helper/privilege.hpp"

namespace fennox::helper {

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The real process environment, read with secure_getenv: a set-uid, set-gid or capability-granted start sees
// none of it.
std::optional<std::string> process_env(const std::string& name);

// Whether this run acts with rights its caller does not have, and for whom.
// An elevated run honours no path or override from its environment and accepts path arguments only inside a
// fennox data folder of the invoking user: the nearest folder named "fennox" on the argument's resolved way to the
// file (sudo and pkexec drop XDG_DATA_HOME, so the environment cannot say where the user keeps it), which that user
// must own. The argument is resolved with that user's rights (see caller_rights.hpp and path_walk.hpp).
struct Elevation {
    bool elevated = false;
    bool user_known = false;             // the invoking user could be read; otherwise every path is refused
    uid_t uid = static_cast<uid_t>(-1);  // the invoking user
    gid_t gid = static_cast<gid_t>(-1);  // that user's primary group, when known
};

// The one rule for "elevated from another user", which decides which hosts file a run works on, the checks of
// path arguments and whose hosts lines it writes. Elevated means: the process holds privilege (see
// `holds_privilege`) and either its real uid is not 0 (a set-uid, set-gid or capability-granted start: the real
// uid is the invoking user, and the environment is not read) or root was started through sudo or pkexec, told
// by the variable each sets itself over whatever its caller had:
// - SUDO_UID: sudo sets it on every run. pkexec empties the environment, so a SUDO_UID means sudo started
//   the run, and only its value names the invoking user; a PKEXEC_UID beside it was passed through by the
//   caller (a sudo rule that keeps the environment) and may agree, never decide.
// - PKEXEC_UID alone: pkexec started the run.
// When the two name different users, or the value is no user id, the run is elevated with its user unknown, and
// everything that needs the user is refused. Root acts for itself, and is not elevated, with neither variable or
// with the launcher naming root (root typing a line it was told to run with sudo: it may act on any account's
// files, as it could without the launcher). A process without privilege never is elevated, whatever its
// environment says (a shell that `sudo -u` gave an account keeps the SUDO_UID of whoever opened it).
Elevation detect_elevation(const ProcessRights& rights, const EnvLookup& env);

// The account a run acts for, which the hosts lines it writes record: the invoking user of an elevated run, else
// the user the process runs as (its real uid; root acting for itself is uid 0). None when an elevated run cannot
// tell who invoked it.
std::optional<uid_t> acting_account(const Elevation& elevation, const ProcessRights& rights);

}  // namespace fennox::helper
