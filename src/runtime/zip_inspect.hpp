#pragma once
// Looking into a zip archive without unpacking it: the entries its central directory lists, and the
// content of one small entry. What an importer checks before it writes anything.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime_error.hpp"

namespace fennox::runtime {

struct ZipEntryInfo {
    enum class Type { File, Dir, Link, Other };
    std::string name;  // as stored, not cleaned
    Type type = Type::File;
    std::optional<std::uint64_t> size;  // the uncompressed size the archive declares, when it does
};

// Every entry in archive order. A file that is not a readable zip archive (or a damaged one) is
// Other with the reader's text; a file that cannot be opened is Io.
std::expected<std::vector<ZipEntryInfo>, RuntimeError> list_zip(const std::filesystem::path& archive);

// The content of the first entry named exactly `name`, none when there is no such entry. An entry
// that holds more than `max_bytes` is Other "{name} is larger than {max_bytes} bytes".
std::expected<std::optional<std::string>, RuntimeError> read_zip_entry(const std::filesystem::path& archive,
                                                                       std::string_view name, std::size_t max_bytes);

}  // namespace fennox::runtime
