#include "platform/tree_removal.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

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

// Gives the folder `name` of `parent` and every folder below it their owner's full permissions. Each
// folder is reached without following a link and changed through that handle only (a handle that
// only names a folder cannot change its mode itself, so /proc's name for it is used).
void open_up_folders(int parent, const char* name) {
    const int path_fd = ::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (path_fd < 0) return;
    UniqueFd held(path_fd);
    struct stat st;
    if (::fstat(path_fd, &st) != 0) return;
    if ((st.st_mode & 0700) != 0700) {
        const std::string self = fmt::format("/proc/self/fd/{}", path_fd);
        if (::chmod(self.c_str(), (st.st_mode & 07777) | 0700) != 0) return;
    }
    const int dir_fd = ::openat(path_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return;
    DIR* stream = ::fdopendir(dir_fd);
    if (stream == nullptr) {
        ::close(dir_fd);
        return;
    }
    std::vector<std::string> folders;
    while (struct dirent* entry = ::readdir(stream)) {
        const std::string_view child = entry->d_name;
        if (child == "." || child == "..") continue;
        if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) folders.emplace_back(child);
    }
    for (const auto& child : folders) open_up_folders(::dirfd(stream), child.c_str());
    ::closedir(stream);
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

void open_up_tree(const std::filesystem::path& path) {
    const std::filesystem::path clean = path.lexically_normal();
    const std::filesystem::path parent = clean.has_parent_path() ? clean.parent_path() : std::filesystem::path(".");
    if (auto dir = open_cloexec(parent, O_RDONLY | O_DIRECTORY)) open_up_folders(dir->get(), clean.filename().c_str());
}

}  // namespace fennox::platform
