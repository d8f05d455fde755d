/*
 * Computes free space from statvfs: f_bavail leaves out blocks reserved for root, and f_frsize is
 * the unit it counts in.
 */
#include "platform/disk_space.hpp"

#include <cerrno>
#include <sys/statvfs.h>

namespace fennox::platform {

std::expected<std::uint64_t, int> free_bytes(const std::filesystem::path& path) {
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) return std::unexpected(errno);
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace fennox::platform
