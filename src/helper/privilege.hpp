#pragma once

#include <sys/types.h>

// Whether this process holds rights beyond those of an ordinary user. Such a run takes no program and no
// system path from its environment, and first resets what it inherited from whoever started it.
namespace fennox::helper {

struct ProcessRights {
    uid_t real_uid = 0;
    uid_t effective_uid = 0;
    gid_t real_gid = 0;
    gid_t effective_gid = 0;
    bool secure_execution = false;  // started through set-uid, set-gid or file capabilities (AT_SECURE)
    bool capabilities = false;      // any permitted or effective capability
};

ProcessRights current_process_rights();

// Effective uid 0, a set-uid or set-gid start, secure execution, or any capability. A user starting the
// program with nothing but their own rights is the only case that is not privileged.
bool holds_privilege(const ProcessRights& rights);

}  // namespace fennox::helper
