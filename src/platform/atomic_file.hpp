#pragma once
#include <expected>
#include <filesystem>
#include <string_view>

namespace fennox::platform {

enum class ReplaceMode {
    Replace,      // take the place of an existing file
    KeepExisting  // an existing file wins; ours is discarded
};

enum class Flush {
    ToDisk,  // the content is on disk before the file takes its place: a crash leaves the old or the new
    Skip     // for files written anew before every use: a crash may leave one empty, the next use rewrites it
};

// A file's whole new content, written and flushed under a fresh temporary name beside its final
// path, waiting to be moved into place. Several staged files can be written first and committed
// afterwards in an order the caller chooses. The temporary file is created exclusively (no other
// file is ever reused or followed) with mode 0600, and gets its final mode only once the content is
// on disk, so private content is never readable by others, not even for an instant.
class StagedFile {
public:
    // Creates the temporary file beside `path` and writes, flushes (unless told to skip it) and sets
    // `mode` on it. The error is an errno value; nothing stays behind on failure.
    static std::expected<StagedFile, int> write(const std::filesystem::path& path, std::string_view content,
                                                unsigned mode, Flush flush = Flush::ToDisk);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // A file that was never committed is removed.
    ~StagedFile();

    // Moves the content into place with one rename. With KeepExisting an existing file wins and
    // `*existed` says so. Returns 0 or an errno value; the temporary name is gone afterwards either way.
    int commit(ReplaceMode replace = ReplaceMode::Replace, bool* existed = nullptr);

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& temp_path() const { return temp_; }

private:
    StagedFile(std::filesystem::path path, std::filesystem::path temp) : path_(std::move(path)), temp_(std::move(temp)) {}
    void discard();
    std::filesystem::path path_;
    std::filesystem::path temp_;  // empty once committed or discarded
};

// Writes `content` to a temporary file beside `path` (created with `mode`, flushed to disk) and moves
// it into place with one rename, so readers see the old file or the whole new one, never a part.
// With KeepExisting, `*existed` tells whether a file was already there (and so left untouched).
// Returns 0 or an errno value; the temporary file never stays behind.
int write_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned mode,
                      ReplaceMode replace, bool* existed = nullptr);

// A file made anew before each of its uses (a server's configuration, written at every start),
// put in place like write_file_atomic with Replace (a link in its place is replaced, never
// followed; a failed write leaves the old file whole) but without waiting for the disk. Returns 0
// or an errno value.
int replace_generated_file(const std::filesystem::path& path, std::string_view content, unsigned mode);

// Flushes a folder's entries (names created, renamed or removed in it) to disk, so renames done
// before it reach the disk before anything done after it. Returns 0 or an errno value.
int sync_dir(const std::filesystem::path& dir);

// Flushes a file written by someone else (a child process) to disk. Returns 0 or an errno value.
int sync_file(const std::filesystem::path& file);

// Flushes everything written to the file system that holds `path` (one call for a whole copied
// tree, instead of one per file). Returns 0 or an errno value.
int sync_filesystem(const std::filesystem::path& path);

}  // namespace fennox::platform
