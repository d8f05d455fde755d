#pragma once
// Small file-system steps the runtime manager repeats, with its error type.
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/fd.hpp"
#include "runtime/runtime_error.hpp"

namespace fennox::runtime {

// Creates the folder and every missing parent.
std::expected<void, RuntimeError> make_dirs(const std::filesystem::path& dir);

// Deletes the path with everything below it; any failure, its absence included, is ignored.
void remove_all_quiet(const std::filesystem::path& path);

// Deletes the path with everything below it, never following a link. Folders that lack their owner's
// write or search permission (an archive may unpack one read-only) are opened up first, so a failed
// install can always be cleared by the next one. A path that is not there is success; anything that
// stays is Io, within "clearing {path}".
std::expected<void, RuntimeError> clear_tree(const std::filesystem::path& path);

// True when the path's metadata can be read (links followed).
bool path_exists(const std::filesystem::path& path);

// True when a marker file of ours is there: a regular file itself, never a link in its place.
bool marker_present(const std::filesystem::path& path);

// Creates or truncates the file, writes `text` and flushes it to the disk before closing. A link in
// the file's place is never followed: the write fails instead.
std::expected<void, RuntimeError> write_file_synced(const std::filesystem::path& path, std::string_view text,
                                                    unsigned mode = 0644);

// Reads `fd` to its end in blocks of at most `block` bytes and hands each block to `take`. A failed
// read is Io; an error of `take` ends the loop and is returned.
std::expected<void, RuntimeError> read_blocks(
    int fd, std::size_t block, const std::function<std::expected<void, RuntimeError>(std::string_view)>& take);

// Copies the file `from` to `to` (created or truncated; a link in its place is not followed) and gives
// the copy exactly `mode`.
std::expected<void, RuntimeError> copy_file_with_mode(const std::filesystem::path& from,
                                                      const std::filesystem::path& to, unsigned mode);

// Creates the folder when missing and takes an exclusive advisory lock on it, waiting while another
// process (or another descriptor of this one) holds it; closing the descriptor releases it.
std::expected<platform::UniqueFd, RuntimeError> lock_folder(const std::filesystem::path& dir);

// Renames `from` to `to` (Io on failure).
std::expected<void, RuntimeError> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace fennox::runtime
