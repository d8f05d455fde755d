/*
 * Reads and changes the calling thread's capability sets through libcap, each time on a fresh copy
 * that CapPtr frees. A change to such a copy takes effect only when cap_set_proc installs it. Both
 * queries answer true when a read fails, so an unreadable set is not mistaken for an empty one.
 */
#include "helper/capability_state.hpp"

#include <cerrno>

namespace fennox::helper {

CapabilityState CapabilityState::of_thread() { return CapabilityState(cap_get_proc()); }

bool CapabilityState::restore() const { return caps_ != nullptr && cap_set_proc(caps_.get()) == 0; }

bool holds_any_capability(std::initializer_list<cap_flag_t> sets) {
    const CapPtr caps{cap_get_proc()};
    if (!caps) return true;  // unreadable: assume the worst
    // The bound comes from the running kernel, so capabilities newer than the headers are looked
    // at too.
    for (cap_value_t c = 0; c < static_cast<cap_value_t>(cap_max_bits()); ++c) {
        for (const cap_flag_t set : sets) {
            cap_flag_value_t value = CAP_CLEAR;
            if (cap_get_flag(caps.get(), c, set, &value) != 0 || value == CAP_SET) return true;
        }
    }
    return false;
}

bool clear_effective_capabilities() {
    const CapPtr cleared{cap_get_proc()};
    if (!cleared) return false;
    if (cap_clear_flag(cleared.get(), CAP_EFFECTIVE) != 0 || cap_set_proc(cleared.get()) != 0) return false;
    // Success of cap_set_proc is not taken as proof: the set is read again. A bit still set brings
    // no errno of its own, so EPERM is supplied.
    if (holds_any_capability({CAP_EFFECTIVE})) {
        errno = EPERM;
        return false;
    }
    return true;
}

bool capability_in_effect(cap_value_t capability) {
    const CapPtr caps{cap_get_proc()};
    if (!caps) return true;  // unreadable: assume the worst
    cap_flag_value_t value = CAP_CLEAR;
    return cap_get_flag(caps.get(), capability, CAP_EFFECTIVE, &value) != 0 || value == CAP_SET;
}

}  // namespace fennox::helper
