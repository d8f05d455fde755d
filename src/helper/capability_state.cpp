#include "helper/capability_state.hpp"

#include <cerrno>
#include <utility>

namespace fennox::helper {

CapabilityState::CapabilityState(CapabilityState&& other) noexcept : caps_(std::exchange(other.caps_, nullptr)) {}

CapabilityState& CapabilityState::operator=(CapabilityState&& other) noexcept {
    if (this != &other) {
        if (caps_ != nullptr) cap_free(caps_);
        caps_ = std::exchange(other.caps_, nullptr);
    }
    return *this;
}

CapabilityState::~CapabilityState() {
    if (caps_ != nullptr) cap_free(caps_);
}

CapabilityState CapabilityState::of_thread() { return CapabilityState(cap_get_proc()); }

bool CapabilityState::restore() const { return caps_ != nullptr && cap_set_proc(caps_) == 0; }

bool clear_effective_capabilities() {
    cap_t cleared = cap_get_proc();
    if (cleared == nullptr) return false;
    const bool set = cap_clear_flag(cleared, CAP_EFFECTIVE) == 0 && cap_set_proc(cleared) == 0;
    const int err = errno;
    cap_free(cleared);
    if (!set) {
        errno = err;
        return false;
    }
    for (cap_value_t c = 0; c < static_cast<cap_value_t>(cap_max_bits()); ++c) {
        if (capability_in_effect(c)) {
            errno = EPERM;
            return false;
        }
    }
    return true;
}

bool capability_in_effect(cap_value_t capability) {
    cap_t caps = cap_get_proc();
    if (caps == nullptr) return true;  // unreadable: assume the worst
    cap_flag_value_t value = CAP_CLEAR;
    const bool in_effect = cap_get_flag(caps, capability, CAP_EFFECTIVE, &value) != 0 || value == CAP_SET;
    cap_free(caps);
    return in_effect;
}

}  // namespace fennox::helper
