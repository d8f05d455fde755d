/*
 * Makes or adopts a folder that only the effective user may enter. An existing entry is no error
 * for the creating step, so a new folder and an old one go through the same checks of kind, owner
 * and mode.
 */
#include "platform/private_dir.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.hpp"

namespace fennox::platform {

std::uint32_t effective_uid() { return static_cast<std::uint32_t>(::geteuid()); }

PrivateDirStatus ensure_private_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {PrivateDirResult::Failed, errno};
    // Judge what stands there through one descriptor, so it cannot be swapped between the checks.
    auto fd = open_cloexec(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd) {
        if (fd.error() == ENOTDIR || fd.error() == ELOOP) return {PrivateDirResult::NotAFolder, fd.error()};
        return {PrivateDirResult::Failed, fd.error()};
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return {PrivateDirResult::Failed, errno};
    if (st.st_uid != ::geteuid()) return {PrivateDirResult::ForeignOwner, 0};
    // The mask covers the set-id and sticky bits too, so 01700 is reset to 0700 just as 0755 is.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd->get(), 0700) != 0) return {PrivateDirResult::Failed, errno};
    return {PrivateDirResult::Ready, 0};
}

}  // namespace fennox::platform
