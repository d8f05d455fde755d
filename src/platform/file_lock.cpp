/*
 * Opens the lock file and waits on flock; on failure UniqueFd closes the descriptor.
 */
#include "platform/file_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace fennox::platform {

std::expected<FileLock, int> FileLock::exclusive(const std::filesystem::path& lock_file) {
    auto fd = open_cloexec(lock_file, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!fd) return std::unexpected(fd.error());
    // A handled signal can end the wait with EINTR, so try again.
    while (::flock(fd->get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return FileLock(std::move(*fd));
}

}  // namespace fennox::platform
