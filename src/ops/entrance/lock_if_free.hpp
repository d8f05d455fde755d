#pragma once
// The instance lock for work a command does on its way that must not race another command (cutting
// a site's logs, putting an unfinished change right, starting the front proxy for a report), and
// that is never worth waiting for: the command's own lock when it holds it, else the lock taken now
// when it is free and released when the scope ends. When another command holds it, the work is
// left to that command, which may be doing the same.
#include <optional>
#include <string>

#include "app/instance_lock.hpp"
#include "app/paths.hpp"

namespace fennox::ops {

class LockIfFree {
public:
    explicit LockIfFree(const Paths& paths);
    ~LockIfFree();
    LockIfFree(const LockIfFree&) = delete;
    LockIfFree& operator=(const LockIfFree&) = delete;

    // Whether this command holds the lock now.
    bool held() const { return held_; }
    // Why it does not (the holder's words), when it does not.
    const std::string& reason() const { return reason_; }

private:
    std::optional<InstanceLock> taken_;
    bool held_ = false;
    std::string reason_;
};

}  // namespace fennox::ops
