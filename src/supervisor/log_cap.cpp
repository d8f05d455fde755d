#include "supervisor/log_cap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <string>

#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"
#include "supervisor/log.hpp"

namespace fennox::supervisor {

namespace fs = std::filesystem;

namespace {

SupervisorError io_error(std::string_view doing, const fs::path& file, int errnum) {
    return SupervisorError::io(fmt::format("{} {}: {}", doing, file.string(), platform::os_error_text(errnum)));
}

// Reads `length` bytes at `offset`, fewer when the file ends first.
std::expected<std::string, int> read_at(int fd, off_t offset, std::size_t length) {
    std::string out(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        ssize_t n = ::pread(fd, out.data() + got, length - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

}  // namespace

std::expected<bool, SupervisorError> cap_log_file(const fs::path& file, std::uint64_t limit) {
    // Opened without following a link and without waiting on a FIFO: only a plain file of ours is cut.
    auto fd = platform::open_cloexec(file, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) {
        if (fd.error() == ENOENT || fd.error() == ELOOP) return false;
        return std::unexpected(io_error("opening", file, fd.error()));
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(io_error("reading the size of", file, errno));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) <= limit) return false;

    // The last `limit` bytes and the one before them, which tells whether they begin a line.
    auto tail = read_at(fd->get(), st.st_size - static_cast<off_t>(limit) - 1, static_cast<std::size_t>(limit) + 1);
    if (!tail) return std::unexpected(io_error("reading", file, tail.error()));
    // Begin at a whole line; a window without any line end is kept as it is.
    auto newline = tail->find('\n');
    tail->erase(0, newline != std::string::npos && newline + 1 < tail->size() ? newline + 1 : 1);
    fs::path previous = file;
    previous += ".1";
    if (int err = platform::write_file_atomic(previous, *tail, st.st_mode & 0777, platform::ReplaceMode::Replace);
        err != 0) {
        return std::unexpected(io_error("writing", previous, err));
    }
    if (::ftruncate(fd->get(), 0) != 0) return std::unexpected(io_error("emptying", file, errno));
    return true;
}

std::vector<fs::path> cap_log_files(const fs::path& dir, std::uint64_t limit) {
    std::vector<fs::path> cut;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        if (file.extension() != ".log") continue;
        auto done = cap_log_file(file, limit);
        if (!done) {
            logger()->warn("a log file was not cut back file={} error={}", file.string(), done.error().message());
        } else if (*done) {
            logger()->info("log file cut back file={} limit={}", file.string(), limit);
            cut.push_back(file);
        }
    }
    return cut;
}

}  // namespace fennox::supervisor
