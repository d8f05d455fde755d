#pragma once

#include <expected>
#include <string>
#include <string_view>

// Whole-file reads and writes on descriptors, retrying short transfers and interruptions. Errors are errno values.
namespace fennox::helper {

std::expected<std::string, int> read_all(int fd, std::size_t limit = static_cast<std::size_t>(-1));
std::expected<void, int> write_all(int fd, std::string_view data);

}  // namespace fennox::helper
