#include "helper/privilege.hpp"

#include <sys/auxv.h>
#include <sys/capability.h>
#include <unistd.h>

#include <initializer_list>

namespace fennox::helper {
namespace {

// True when the permitted or effective set holds any capability; an unreadable set counts as holding one.
bool holds_any_capability() {
    cap_t caps = cap_get_proc();
    if (caps == nullptr) return true;
    bool any = false;
    for (cap_value_t c = 0; c < static_cast<cap_value_t>(cap_max_bits()) && !any; ++c) {
        for (const cap_flag_t set : {CAP_PERMITTED, CAP_EFFECTIVE}) {
            cap_flag_value_t value = CAP_CLEAR;
            if (cap_get_flag(caps, c, set, &value) != 0 || value == CAP_SET) any = true;
        }
    }
    cap_free(caps);
    return any;
}

}  // namespace

ProcessRights current_process_rights() {
    return ProcessRights{
        .real_uid = ::getuid(),
        .effective_uid = ::geteuid(),
        .real_gid = ::getgid(),
        .effective_gid = ::getegid(),
        .secure_execution = ::getauxval(AT_SECURE) != 0,
        .capabilities = holds_any_capability(),
    };
}

bool holds_privilege(const ProcessRights& rights) {
    return rights.effective_uid == 0 || rights.real_uid != rights.effective_uid ||
           rights.real_gid != rights.effective_gid || rights.secure_execution || rights.capabilities;
}

}  // namespace fennox::helper
