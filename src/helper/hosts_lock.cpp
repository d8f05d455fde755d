#include "helper/hosts_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "helper/os_error.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

using Failure = std::unexpected<std::string>;

std::expected<UniqueFd, std::string> wait_for_lock(UniqueFd fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Failure(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return Failure("the hosts lock file is not a regular file");
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return Failure(os_error_text(errno));
    }
    return fd;
}

}  // namespace

fs::path hosts_lock_path(const fs::path& hosts_path) {
    fs::path lock = hosts_path;
    lock.replace_extension("fennox.lock");
    return lock;
}

std::expected<UniqueFd, std::string> lock_hosts_file(const fs::path& hosts_path) {
    if (hosts_path.empty()) return UniqueFd{};  // names no file: nothing will be written
    // O_NONBLOCK: a fifo planted at the name must not stall the open; the lock itself is waited for below.
    constexpr int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    const fs::path lock_path = hosts_lock_path(hosts_path);
    UniqueFd fd{::open(lock_path.c_str(), flags, 0600)};
    if (fd) return wait_for_lock(std::move(fd));
    const int err = errno;

    if (err == EROFS) {
        // A read-only folder: the hosts file can then only be rewritten in place, so its inode is the one to lock.
        fd.reset(::open(hosts_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (fd) return wait_for_lock(std::move(fd));
        if (errno == ENOENT) return UniqueFd{};
        return Failure(os_error_text(errno));
    }
    // A folder this run cannot create files in (or that does not exist) takes no temporary file either: the run
    // can only read the hosts file, which needs no lock.
    if (err == ENOENT || err == EACCES || err == EPERM) {
        const fs::path parent = lock_path.parent_path().empty() ? fs::path(".") : lock_path.parent_path();
        if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return UniqueFd{};
    }
    return Failure(os_error_text(err));
}

}  // namespace fennox::helper
