#include "platform/tree_removal.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.hpp"

namespace fennox::platform {

namespace {

// Where the first failure happened, when the caller wants to know.
using FailedAt = std::filesystem::path*;

int failed_here(int err, FailedAt failed, const std::filesystem::path& path) {
    if (failed != nullptr && err != 0 && err != ENOENT && failed->empty()) *failed = path;
    return err;
}

int remove_entry(int parent, const char* name, const std::filesystem::path& path, FailedAt failed);

// Empties the folder open as `dir` (the descriptor is taken over and closed). Another pass follows
// a pass that removed something, since entries removed during a listing may hide others from it.
int empty_folder(int dir, const std::filesystem::path& path, FailedAt failed) {
    DIR* stream = ::fdopendir(dir);
    if (stream == nullptr) {
        int err = errno;
        ::close(dir);
        return failed_here(err, failed, path);
    }
    int result = 0;
    for (bool removed = true; removed && result == 0;) {
        removed = false;
        ::rewinddir(stream);
        while (true) {
            errno = 0;
            const dirent* entry = ::readdir(stream);
            if (entry == nullptr) {
                if (errno != 0) result = failed_here(errno, failed, path);
                break;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            int err = remove_entry(::dirfd(stream), entry->d_name, path / entry->d_name, failed);
            if (err != 0 && err != ENOENT) {
                result = err;
                break;
            }
            removed = true;
        }
    }
    ::closedir(stream);
    return result;
}

int remove_entry(int parent, const char* name, const std::filesystem::path& path, FailedAt failed) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed_here(errno, failed, path);
    if (!S_ISDIR(st.st_mode)) return failed_here(::unlinkat(parent, name, 0) == 0 ? 0 : errno, failed, path);
    const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        // Swapped for a link or a file since the look: remove whatever stands there now as an entry.
        if (errno == ELOOP || errno == ENOTDIR) {
            return failed_here(::unlinkat(parent, name, 0) == 0 ? 0 : errno, failed, path);
        }
        return failed_here(errno, failed, path);
    }
    if (int err = empty_folder(dir, path, failed); err != 0) return err;
    return failed_here(::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno, failed, path);
}

}  // namespace

int remove_tree_nofollow(const std::filesystem::path& path, std::filesystem::path* failed) {
    if (failed != nullptr) failed->clear();
    const std::filesystem::path clean = path.lexically_normal();
    std::filesystem::path name = clean.filename();
    std::filesystem::path parent = clean.parent_path();
    if (name.empty() || name == "." || name == "..") return EINVAL;
    if (parent.empty()) parent = ".";
    auto parent_fd = open_cloexec(parent, O_RDONLY | O_DIRECTORY);
    if (!parent_fd) return parent_fd.error();
    return remove_entry(parent_fd->get(), name.c_str(), clean, failed);
}

}  // namespace fennox::platform
