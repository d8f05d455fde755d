#include "platform/dirs.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace fennox::platform {

namespace fs = std::filesystem;

int make_dir_tree(const fs::path& dir, unsigned mode) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return 0;
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (int err = make_dir_tree(dir.parent_path(), 0755); err != 0) return err;
    }
    if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0) return 0;
    int err = errno;
    if (err == EEXIST && fs::is_directory(dir, ec)) return 0;
    return err;
}

}  // namespace fennox::platform

namespace fennox::platform {

int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
    // File systems without the flag: a plain rename replaces only an empty folder, so a folder that
    // is there and holds anything still refuses; an empty one or any other entry is checked first.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace fennox::platform
