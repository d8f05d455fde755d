#pragma once

#include <sys/capability.h>

#include <cerrno>
#include <initializer_list>
#include <memory>
#include <type_traits>

// The capability sets of this thread and of files, as libcap hands them out.
namespace fennox::helper {

// Owns a set of capabilities libcap allocated (cap_get_proc, cap_get_fd, cap_from_text); null for none. Freeing
// keeps errno, so that a failure's reason survives the sets it was read from.
struct CapFree {
    void operator()(cap_t caps) const {
        const int err = errno;
        cap_free(caps);
        errno = err;
    }
};
using CapPtr = std::unique_ptr<std::remove_pointer_t<cap_t>, CapFree>;

// The thread's sets, kept to be put back.
class CapabilityState {
public:
    CapabilityState() = default;

    // The thread's sets now; an empty state when they cannot be read (errno tells why).
    static CapabilityState of_thread();
    [[nodiscard]] bool valid() const { return caps_ != nullptr; }

    // Makes these the thread's sets again. False (errno set) when that is refused.
    [[nodiscard]] bool restore() const;

private:
    explicit CapabilityState(cap_t caps) : caps_(caps) {}
    CapPtr caps_;
};

// Whether the thread holds any capability in one of `sets`, read once; unreadable sets count as holding one.
bool holds_any_capability(std::initializer_list<cap_flag_t> sets);

// Clears the thread's effective set, keeping the permitted one (from which it can be raised again).
// False (errno set) when the set cannot be changed, or some capability is still in effect afterwards.
bool clear_effective_capabilities();

// Whether the thread has the capability in effect.
bool capability_in_effect(cap_value_t capability);

}  // namespace fennox::helper
