#pragma once

#include <sys/capability.h>

// The capability sets of this thread, kept to be put back.
namespace fennox::helper {

class CapabilityState {
public:
    CapabilityState() = default;
    CapabilityState(CapabilityState&& other) noexcept;
    CapabilityState& operator=(CapabilityState&& other) noexcept;
    CapabilityState(const CapabilityState&) = delete;
    CapabilityState& operator=(const CapabilityState&) = delete;
    ~CapabilityState();

    // The thread's sets now; an empty state when they cannot be read (errno tells why).
    static CapabilityState of_thread();
    [[nodiscard]] bool valid() const { return caps_ != nullptr; }

    // Makes these the thread's sets again. False (errno set) when that is refused.
    [[nodiscard]] bool restore() const;

private:
    explicit CapabilityState(cap_t caps) : caps_(caps) {}
    cap_t caps_ = nullptr;
};

// Clears the thread's effective set, keeping the permitted one (from which it can be raised again).
// False (errno set) when the set cannot be changed, or some capability is still in effect afterwards.
bool clear_effective_capabilities();

// Whether the thread has the capability in effect.
bool capability_in_effect(cap_value_t capability);

}  // namespace fennox::helper
