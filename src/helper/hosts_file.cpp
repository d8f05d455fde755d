#include "helper/hosts_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "helper/io_util.hpp"
#include "helper/os_error.hpp"
#include "helper/text.hpp"
#include "helper/unique_fd.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

using Failure = std::unexpected<std::string>;

constexpr mode_t new_hosts_mode = 0644;

// Rewrites the file through its own inode: its mode, owner and mount stay as they are.
std::expected<void, std::string> rewrite_in_place(const fs::path& path, std::string_view text) {
    UniqueFd fd{::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)};
    if (!fd) return Failure(os_error_text(errno));
    if (auto w = write_all(fd.get(), text); !w) return Failure(os_error_text(w.error()));
    if (::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0) return Failure(os_error_text(errno));
    if (::fsync(fd.get()) != 0) return Failure(os_error_text(errno));
    return {};
}

void sync_parent_folder(const fs::path& path) {
    const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    UniqueFd dir{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir) ::fsync(dir.get());
}

}  // namespace

fs::path hosts_file_path(const Elevation& elevation, const EnvLookup& env) {
    if (!elevation.elevated) {
        if (auto value = env("FENNOX_HOSTS_PATH"); value && text::is_valid_utf8(*value)) return fs::path(*value);
    }
    return fs::path(system_hosts_path);
}

std::expected<std::string, std::string> read_hosts_text(const fs::path& path) {
    UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (!fd) {
        if (errno == ENOENT) return std::string();
        return Failure(os_error_text(errno));
    }
    auto data = read_all(fd.get());
    if (!data) return Failure(os_error_text(data.error()));
    if (!text::is_valid_utf8(*data)) return Failure("stream did not contain valid UTF-8");
    return std::move(*data);
}

fs::path hosts_temp_path(const fs::path& path) {
    fs::path temp = path;
    temp.replace_extension("fennox.tmp");
    return temp;
}

std::expected<void, std::string> write_hosts_atomically(const fs::path& path, std::string_view text) {
    if (path.empty()) return Failure(os_error_text(ENOENT));  // names no file; no temporary in the current folder
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    const fs::path temp = hosts_temp_path(path);

    // O_NOFOLLOW: a link planted at the temporary name must not redirect the write.
    UniqueFd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600)};
    if (!fd) {
        const int err = errno;
        if (exists && err == EROFS) return rewrite_in_place(path, text);
        return Failure(os_error_text(err));
    }

    const mode_t mode = exists ? (old.st_mode & 07777) : new_hosts_mode;
    if (::fchmod(fd.get(), mode) != 0) return Failure(os_error_text(errno));
    if (exists) {
        struct stat mine {};
        const bool same_owner = ::fstat(fd.get(), &mine) == 0 && mine.st_uid == old.st_uid && mine.st_gid == old.st_gid;
        if (!same_owner && ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
            // Replacing the file would hand it to another owner: keep the file and change its content instead.
            fd.reset();
            ::unlink(temp.c_str());
            return rewrite_in_place(path, text);
        }
    }
    if (auto w = write_all(fd.get(), text); !w) return Failure(os_error_text(w.error()));
    if (::fsync(fd.get()) != 0) return Failure(os_error_text(errno));
    fd.reset();

    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        // A bind-mounted hosts file (containers) cannot be replaced, only rewritten.
        if (exists && (err == EBUSY || err == EXDEV)) return rewrite_in_place(path, text);
        return Failure(os_error_text(err));
    }
    sync_parent_folder(path);
    return {};
}

}  // namespace fennox::helper
