#pragma once
// Small file-system steps the runtime manager repeats, with its error type.
#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/fd.hpp"
#include "runtime/runtime_error.hpp"

namespace fennox::runtime {

// Creates the folder and every missing parent.
std::expected<void, RuntimeError> make_dirs(const std::filesystem::path& dir);

// Deletes the path with everything below it; any failure, its absence included, is ignored.
void remove_all_quiet(const std::filesystem::path& path);

// True when the path's metadata can be read (links followed).
bool path_exists(const std::filesystem::path& path);

// Creates or truncates the file, writes `text` and flushes it to the disk before closing.
std::expected<void, RuntimeError> write_file_synced(const std::filesystem::path& path, std::string_view text,
                                                    unsigned mode = 0644);

// Copies the file `from` to `to` (created or truncated) and gives the copy exactly `mode`.
std::expected<void, RuntimeError> copy_file_with_mode(const std::filesystem::path& from,
                                                      const std::filesystem::path& to, unsigned mode);

// Creates the folder when missing and takes an exclusive advisory lock on it, waiting while another
// process (or another descriptor of this one) holds it; closing the descriptor releases it.
std::expected<platform::UniqueFd, RuntimeError> lock_folder(const std::filesystem::path& dir);

// Renames `from` to `to` (Io on failure).
std::expected<void, RuntimeError> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace fennox::runtime
