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
constexpr std::string_view incomplete = "the new hosts file was not written completely";

// Whether the open file holds exactly `size` bytes after all writes reached the disk.
bool holds_size(int fd, std::size_t size) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<std::size_t>(st.st_size) == size;
}

std::expected<void, int> overwrite(int fd, std::string_view text) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(errno);
    if (auto w = write_all(fd, text); !w) return w;
    if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) return std::unexpected(errno);
    if (::fsync(fd) != 0) return std::unexpected(errno);
    return {};
}

// Rewrites the file through its own inode: its mode, owner and mount stay as they are. A rewrite that stops
// midway would leave a mix of both texts, so the old one is written back (as far as that still works).
std::expected<void, std::string> rewrite_in_place(const HostsTarget& target, std::string_view text,
                                                  std::string_view old_text) {
    UniqueFd fd{::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)};
    if (!fd) return Failure(os_error_text(errno));
    if (target.before_replace) target.before_replace();
    auto written = overwrite(fd.get(), text);
    if (written && holds_size(fd.get(), text.size())) return {};
    (void)overwrite(fd.get(), old_text);
    return Failure(written ? std::string(incomplete) : os_error_text(written.error()));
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

std::expected<void, std::string> write_hosts_atomically(const HostsTarget& target, std::string_view text,
                                                        std::string_view old_text) {
    const fs::path& path = target.path;
    if (path.empty()) return Failure(os_error_text(ENOENT));  // names no file; no temporary in the current folder
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    const fs::path temp = hosts_temp_path(path);

    // Under the hosts lock nobody else writes the temporary file: whatever stands at its name was left by a run
    // that died. It is removed, never written through (it may be a link), and the new file is created afresh.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
        const int err = errno;
        if (exists && err == EROFS) return rewrite_in_place(target, text, old_text);
        return Failure(os_error_text(err));
    }
    UniqueFd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600)};
    if (!fd) {
        const int err = errno;
        if (exists && err == EROFS) return rewrite_in_place(target, text, old_text);
        return Failure(os_error_text(err));
    }
    auto discard = [&](std::string message) {
        fd.reset();
        ::unlink(temp.c_str());
        return Failure(std::move(message));
    };

    const mode_t mode = exists ? (old.st_mode & 07777) : new_hosts_mode;
    if (::fchmod(fd.get(), mode) != 0) return discard(os_error_text(errno));
    if (exists) {
        struct stat mine {};
        const bool same_owner = ::fstat(fd.get(), &mine) == 0 && mine.st_uid == old.st_uid && mine.st_gid == old.st_gid;
        if (!same_owner && ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
            // Replacing the file would hand it to another owner: keep the file and change its content instead.
            fd.reset();
            ::unlink(temp.c_str());
            return rewrite_in_place(target, text, old_text);
        }
    } else if (::geteuid() == 0 && ::fchown(fd.get(), 0, 0) != 0) {
        // A hosts file that root makes (a minimal system has none) is root's alone to change, whatever group the
        // run has (a set-uid start keeps its caller's).
        return discard(os_error_text(errno));
    }
    if (auto w = write_all(fd.get(), text); !w) return discard(os_error_text(w.error()));
    if (::fsync(fd.get()) != 0) return discard(os_error_text(errno));
    if (!holds_size(fd.get(), text.size())) return discard(std::string(incomplete));
    fd.reset();

    if (target.before_replace) target.before_replace();
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        // A bind-mounted hosts file (containers) cannot be replaced, only rewritten.
        if (exists && (err == EBUSY || err == EXDEV)) return rewrite_in_place(HostsTarget{path, {}}, text, old_text);
        return Failure(os_error_text(err));
    }
    sync_parent_folder(path);
    return {};
}

}  // namespace fennox::helper
