#include "platform/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.hpp"

namespace fennox::platform {

int write_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned mode,
                      ReplaceMode replace, bool* existed) {
    if (existed) *existed = false;
    // The pid keeps two processes that write the same file at once from sharing a temporary file.
    std::filesystem::path tmp = path;
    tmp += fmt::format(".tmp-{}", ::getpid());
    auto fd = open_cloexec(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
    if (!fd) return fd.error();
    int err = write_all(fd->get(), content);
    if (err == 0 && ::fsync(fd->get()) != 0) err = errno;
    // The mode given at creation is narrowed by the umask; files others must read get it exactly.
    if (err == 0 && ::fchmod(fd->get(), static_cast<mode_t>(mode)) != 0) err = errno;
    fd->reset();
    if (err == 0) {
        if (replace == ReplaceMode::Replace) {
            if (::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
        } else if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
            err = errno;
            // NFS, CIFS and many FUSE file systems refuse the flag; a hard link is the same move
            // that never replaces, and the temporary name goes below.
            if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
                err = ::link(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
            }
            if (err == EEXIST) {
                if (existed) *existed = true;
                err = 0;
            }
        } else {
            return 0;
        }
    }
    ::unlink(tmp.c_str());
    return err;
}

}  // namespace fennox::platform
