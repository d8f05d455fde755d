#pragma once
#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/fd.hpp"

namespace fennox::platform {

struct UniqueFile {
    UniqueFd fd;
    std::filesystem::path path;
};

// Creates a new file in `dir` named `prefix` followed by 16 random hexadecimal digits, open for
// writing and close-on-exec. Nothing already there is followed or replaced: a name that is taken is
// drawn again. The error is the errno value.
std::expected<UniqueFile, int> create_unique_file(const std::filesystem::path& dir, std::string_view prefix,
                                                  unsigned mode = 0644);

// The same for a new folder (mode `mode`, less the umask). Nothing already there is reused.
std::expected<std::filesystem::path, int> create_unique_dir(const std::filesystem::path& dir, std::string_view prefix,
                                                            unsigned mode = 0700);

}  // namespace fennox::platform
