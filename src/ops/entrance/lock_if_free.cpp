/*
 * Settles held_ or reason_ once, in the constructor; the destructor undoes only what taken_ holds.
 */
#include "ops/entrance/lock_if_free.hpp"

namespace fennox::ops {

LockIfFree::LockIfFree(const Paths& paths) {
    if (holds_instance_lock(paths)) {
        // taken_ stays empty here, so the command's own lock outlives this scope.
        held_ = true;
        return;
    }
    auto taken = InstanceLock::acquire(paths);
    if (!taken) {
        reason_ = taken.error().message();
        return;
    }
    taken_.emplace(std::move(*taken));
    held_ = true;
}

LockIfFree::~LockIfFree() {
    if (taken_) (void)taken_->release();
}

}  // namespace fennox::ops
