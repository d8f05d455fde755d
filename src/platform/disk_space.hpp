#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>

namespace fennox::platform {

// The bytes an ordinary process may still write on the file system that holds `path`. The error is
// the errno value.
std::expected<std::uint64_t, int> free_bytes(const std::filesystem::path& path);

}  // namespace fennox::platform
