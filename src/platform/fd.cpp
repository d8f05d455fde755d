/*
 * Wraps the POSIX file calls so that descriptors close themselves and errors come back as errno
 * values. The read functions open through open_cloexec, place the offset if needed and share
 * read_to_end, so the descriptor is closed on each way out.
 */
#include "platform/fd.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fennox::platform {

void UniqueFd::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Marks it closed, so a later reset or the destructor can't close a number the system has
        // since given to another file.
        fd_ = -1;
    }
}

std::expected<UniqueFd, int> open_cloexec(const std::filesystem::path& path, int flags, unsigned mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(fd);
}

int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A short write drops only what was taken, and the loop sends the rest.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

namespace {

// Reads until the end of the file, or until `limit` bytes were read.
std::expected<std::string, int> read_to_end(int fd, std::size_t limit = std::string::npos) {
    std::string out;
    char buf[65536];
    while (out.size() < limit) {
        // Never asks for more than is left: with a limit of 100000, a full first read of 65536
        // leaves at most 34464.
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

std::expected<std::string, int> read_file(const std::filesystem::path& path) {
    auto fd = open_cloexec(path, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    return read_to_end(fd->get());
}

std::expected<std::string, int> read_file_head(const std::filesystem::path& path, std::size_t max_bytes) {
    auto fd = open_cloexec(path, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    return read_to_end(fd->get(), max_bytes);
}

std::expected<std::string, int> read_file_tail(const std::filesystem::path& path, std::size_t max_bytes) {
    auto fd = open_cloexec(path, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    off_t size = ::lseek(fd->get(), 0, SEEK_END);
    if (size < 0) return std::unexpected(errno);
    // A file of 10 bytes with `max_bytes` 4 is read from offset 6; one of 3 bytes from 0, as a
    // negative offset would make lseek fail.
    off_t start = size > static_cast<off_t>(max_bytes) ? size - static_cast<off_t>(max_bytes) : 0;
    if (::lseek(fd->get(), start, SEEK_SET) < 0) return std::unexpected(errno);
    return read_to_end(fd->get());
}

}  // namespace fennox::platform
