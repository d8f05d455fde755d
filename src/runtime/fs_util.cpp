/*
 * File helpers that report failures as RuntimeError values built from errno, apart from
 * remove_all_quiet, which drops them. Descriptors are opened close-on-exec, so a program started
 * meanwhile does not inherit them. Writers sync or close explicitly before reporting success,
 * because a write error may surface only then.
 */
#include "runtime/fs_util.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "platform/fd.hpp"
#include "platform/tree_removal.hpp"

namespace fennox::runtime {

std::expected<void, RuntimeError> make_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(RuntimeError::io(ec.value()));
    return {};
}

void remove_all_quiet(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// A path that does not exist counts as cleared. When permissions block the removal, the tree is
// opened up and removal is tried once more; other errors are returned at once.
std::expected<void, RuntimeError> clear_tree(const std::filesystem::path& path) {
    int err = platform::remove_tree_nofollow(path);
    if (err == 0 || err == ENOENT) return {};
    if (err == EACCES || err == EPERM) {
        platform::open_up_tree(path);
        err = platform::remove_tree_nofollow(path);
        if (err == 0 || err == ENOENT) return {};
    }
    return std::unexpected(RuntimeError::io(err).within(fmt::format("clearing {}", path.string())));
}

// Follows symbolic links, so a dangling link counts as absent, and so does a path that cannot be
// examined.
bool path_exists(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Looks at the path itself: a symbolic link or a folder of that name is no marker.
bool marker_present(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes in place, so a failure can leave the file empty or cut short. O_NOFOLLOW makes the open
// fail when the last part of `path` is a symbolic link. `mode` applies only to a newly created
// file, narrowed by the umask.
std::expected<void, RuntimeError> write_file_synced(const std::filesystem::path& path, std::string_view text,
                                                    unsigned mode) {
    auto fd = platform::open_cloexec(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
    if (!fd) return std::unexpected(RuntimeError::io(fd.error()));
    if (int err = platform::write_all(fd->get(), text); err != 0) return std::unexpected(RuntimeError::io(err));
    if (::fsync(fd->get()) != 0) return std::unexpected(RuntimeError::io(errno));
    // release() gives up ownership first, so the descriptor is not closed a second time on return.
    if (::close(fd->release()) != 0) return std::unexpected(RuntimeError::io(errno));
    return {};
}

// `block` must be above zero, since a read into an empty buffer returns 0 and looks like the end
// of the file. Each view may be shorter than `block` and is valid only during the call, because
// the next read overwrites the buffer. An error from `take` stops the loop and is passed on.
std::expected<void, RuntimeError> read_blocks(
    int fd, std::size_t block, const std::function<std::expected<void, RuntimeError>(std::string_view)>& take) {
    std::vector<char> buf(block);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(RuntimeError::io(errno));
        }
        if (n == 0) return {};
        if (auto taken = take(std::string_view(buf.data(), static_cast<std::size_t>(n))); !taken) return taken;
    }
}

std::expected<void, RuntimeError> copy_file_with_mode(const std::filesystem::path& from,
                                                      const std::filesystem::path& to, unsigned mode) {
    // Both ends close-on-exec, unlike the standard library's copy.
    auto in = platform::open_cloexec(from, O_RDONLY);
    if (!in) return std::unexpected(RuntimeError::io(in.error()));
    auto out = platform::open_cloexec(to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
    if (!out) return std::unexpected(RuntimeError::io(out.error()));
    auto copied = read_blocks(in->get(), 128 * 1024, [&](std::string_view data) -> std::expected<void, RuntimeError> {
        if (int err = platform::write_all(out->get(), data); err != 0) return std::unexpected(RuntimeError::io(err));
        return {};
    });
    if (!copied) return copied;
    // The mode given at creation is narrowed by the umask.
    if (::fchmod(out->get(), static_cast<mode_t>(mode)) != 0) return std::unexpected(RuntimeError::io(errno));
    if (::close(out->release()) != 0) return std::unexpected(RuntimeError::io(errno));
    return {};
}

// Waits until no other holder has the folder locked. The lock lives as long as the returned
// descriptor, so the caller must keep it for the whole protected work. It is advisory and stops
// only those who also take it.
std::expected<platform::UniqueFd, RuntimeError> lock_folder(const std::filesystem::path& dir) {
    if (auto made = make_dirs(dir); !made) return std::unexpected(made.error());
    auto fd = platform::open_cloexec(dir, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(RuntimeError::io(fd.error()));
    while (::flock(fd->get(), LOCK_EX) != 0) {
        // A signal can interrupt the wait; only then is it resumed.
        if (errno != EINTR) return std::unexpected(RuntimeError::io(errno));
    }
    return std::move(*fd);
}

// Replaces an existing file at `to` in one step. Both paths must be on the same file system, or
// rename fails with EXDEV.
std::expected<void, RuntimeError> rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(RuntimeError::io(errno));
    return {};
}

}  // namespace fennox::runtime
