#pragma once
#include <filesystem>
#include <string_view>

namespace fennox::platform {

enum class ReplaceMode {
    Replace,      // take the place of an existing file
    KeepExisting  // an existing file wins; ours is discarded
};

// Writes `content` to a temporary file beside `path` (created with `mode`, flushed to disk) and moves
// it into place with one rename, so readers see the old file or the whole new one, never a part.
// With KeepExisting, `*existed` tells whether a file was already there (and so left untouched).
// Returns 0 or an errno value; the temporary file never stays behind.
int write_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned mode,
                      ReplaceMode replace, bool* existed = nullptr);

}  // namespace fennox::platform
