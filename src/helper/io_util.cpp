/*
 * Loops over read and write until the data ends, starting a call again when a signal interrupts
 * it.
 */
#include "helper/io_util.hpp"

#include <unistd.h>

#include <cerrno>

namespace fennox::helper {

std::expected<std::string, int> read_all(int fd, std::size_t limit) {
    std::string data;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
        // Tested after the append: exactly `limit` bytes still pass, and the text outgrows the
        // limit by one buffer at most.
        if (data.size() > limit) return std::unexpected(EFBIG);
    }
}

std::expected<void, int> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        // A short write leaves the rest for the next round.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace fennox::helper
