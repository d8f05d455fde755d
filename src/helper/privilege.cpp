/*
 * Takes a snapshot of the process's ids, secure-execution flag and capabilities, and judges
 * privilege from that snapshot alone.
 */
#include "helper/privilege.hpp"

#include <sys/auxv.h>
#include <unistd.h>

#include "helper/capability_state.hpp"

namespace fennox::helper {

ProcessRights current_process_rights() {
    return ProcessRights{
        .real_uid = ::getuid(),
        .effective_uid = ::geteuid(),
        .real_gid = ::getgid(),
        .effective_gid = ::getegid(),
        .secure_execution = ::getauxval(AT_SECURE) != 0,
        .capabilities = holds_any_capability({CAP_PERMITTED, CAP_EFFECTIVE}),
    };
}

// Depends on its argument only. Real and effective uid 1000 is unprivileged only if the group ids
// match too and both flags are false.
bool holds_privilege(const ProcessRights& rights) {
    return rights.effective_uid == 0 || rights.real_uid != rights.effective_uid ||
           rights.real_gid != rights.effective_gid || rights.secure_execution || rights.capabilities;
}

}  // namespace fennox::helper
