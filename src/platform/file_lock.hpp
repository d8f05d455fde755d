#pragma once
#include <expected>
#include <filesystem>

#include "platform/fd.hpp"

namespace fennox::platform {

// An exclusive advisory lock (flock) on a lock file, held for the lifetime of the value. The file is
// created (mode 0600) when missing and left in place afterwards: removing it would let a process
// that opened the old file and one that creates a new one both believe they hold the lock.
class FileLock {
public:
    // Blocks until the lock is ours. The error is an errno value.
    static std::expected<FileLock, int> exclusive(const std::filesystem::path& lock_file);

private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;  // closing the descriptor releases the lock
};

}  // namespace fennox::platform
