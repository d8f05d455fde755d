#include "platform/dirs.hpp"

#include <cerrno>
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
