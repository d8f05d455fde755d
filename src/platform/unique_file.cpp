#include "platform/unique_file.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>

namespace fennox::platform {

std::expected<UniqueFile, int> create_unique_file(const std::filesystem::path& dir, std::string_view prefix,
                                                  unsigned mode) {
    // Random names rather than the process id: ids repeat (every container's first process is 1), and
    // a file left by a killed run must not block later runs.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        std::filesystem::path path = dir / fmt::format("{}{:016x}", prefix, random);
        auto fd = open_cloexec(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd) return UniqueFile{std::move(*fd), std::move(path)};
        if (fd.error() != EEXIST) return std::unexpected(fd.error());
    }
    return std::unexpected(EEXIST);
}

}  // namespace fennox::platform
