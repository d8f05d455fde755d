#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"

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
// path ("{name}.tmp-" and six random letters or digits), waiting to be moved into place. Several
// staged files can be written first and committed afterwards in an order the caller chooses. The
// temporary file is created exclusively (no other file is ever reused or followed) with mode 0600,
// and gets its final mode only once the content is on disk, so private content is never readable
// by others, not even for an instant. The folder is held open from the start, so the temporary
// file and the rename stay in the folder that was checked, whatever is renamed meanwhile.
class StagedFile {
public:
    // Creates the temporary file beside `path` and writes, flushes (unless told to skip it) and sets
    // `mode` on it. The error is an errno value; nothing stays behind on failure.
    static std::expected<StagedFile, int> write(const std::filesystem::path& path, std::string_view content,
                                                unsigned mode, Flush flush = Flush::ToDisk);
    // The same for the file `relative` below the folder `root`, whose folders are entered without
    // following a link (open_dir_below): a folder swapped for a link is refused, never written into.
    static std::expected<StagedFile, int> write_below(const std::filesystem::path& root,
                                                      const std::filesystem::path& relative, std::string_view content,
                                                      unsigned mode, Flush flush = Flush::ToDisk);

    // The same in the folder open as `dir` (a copy of the descriptor is kept); `path` is the file's
    // path for the caller's messages, its last component the name in that folder.
    static std::expected<StagedFile, int> write_in_dir(int dir, const std::filesystem::path& path,
                                                       std::string_view content, unsigned mode,
                                                       Flush flush = Flush::ToDisk);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // A file that was never committed is removed.
    ~StagedFile();

    // Adds `more` at the end of the staged content and flushes it. Returns 0 or an errno value.
    int append(std::string_view more);

    // Moves the content into place with one rename. With KeepExisting an existing file wins and
    // `*existed` says so. Returns 0 or an errno value; the temporary name is gone afterwards either way.
    int commit(ReplaceMode replace = ReplaceMode::Replace, bool* existed = nullptr);

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path temp_path() const { return path_.parent_path() / temp_; }

private:
    StagedFile(UniqueFd dir, UniqueFd file, std::filesystem::path path, std::string temp)
        : dir_(std::move(dir)), file_(std::move(file)), path_(std::move(path)), temp_(std::move(temp)) {}
    static std::expected<StagedFile, int> write_in(UniqueFd dir, std::filesystem::path path, std::string_view content,
                                                   unsigned mode, Flush flush);
    void discard();
    UniqueFd dir_;
    // The temporary file as it was created: it already has its final mode, which may forbid opening
    // it for writing again (a read-only log's kept copy), so more content goes through this.
    UniqueFd file_;
    std::filesystem::path path_;
    std::string temp_;  // the temporary name in dir_; empty once committed or discarded
};

// Writes `content` to a temporary file beside `path` (created with `mode`, flushed to disk) and moves
// it into place with one rename, so readers see the old file or the whole new one, never a part.
// With KeepExisting, `*existed` tells whether a file was already there (and so left untouched).
// Returns 0 or an errno value; the temporary file never stays behind.
int write_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned mode,
                      ReplaceMode replace, bool* existed = nullptr);

// write_file_atomic for the file `relative` below the folder `root`, never through a folder swapped
// for a link (StagedFile::write_below). The folders must exist. A file made anew before each of its
// uses (a server's configuration, written at every start) may skip the wait for the disk: a crash
// may leave it empty, and the next use writes it again.
int write_file_atomic_below(const std::filesystem::path& root, const std::filesystem::path& relative,
                            std::string_view content, unsigned mode, ReplaceMode replace = ReplaceMode::Replace,
                            Flush flush = Flush::ToDisk);

// The temporary name's form: "{name}" + kStagedMark + kStagedLength characters of kStagedLetters.
inline constexpr std::string_view kStagedMark = ".tmp-";
inline constexpr std::size_t kStagedLength = 6;
inline constexpr std::string_view kStagedLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A temporary name's form: "{name}.tmp-" and six letters or digits. What a writer killed between
// the temporary file and the rename leaves. The final name it was meant for, or none when `name` is
// not such a name.
std::optional<std::string_view> staged_file_target(std::string_view name);

// Removes what killed writes left in the folder `relative` below `root` (entered without following
// a link; a folder swapped for one is not searched): the files of the temporary name's form whose
// final name `ours` accepts. Returns the files removed.
std::vector<std::filesystem::path> remove_staged_leftovers(const std::filesystem::path& root,
                                                           const std::filesystem::path& relative,
                                                           const std::function<bool(std::string_view name)>& ours);

// Flushes a folder's entries (names created, renamed or removed in it) to disk, so renames done
// before it reach the disk before anything done after it. Returns 0 or an errno value.
int sync_dir(const std::filesystem::path& dir);

// Flushes a file written by someone else (a child process) to disk. Returns 0 or an errno value.
int sync_file(const std::filesystem::path& file);

// Flushes everything written to the file system that holds `path` (one call for a whole copied
// tree, instead of one per file). Returns 0 or an errno value.
int sync_filesystem(const std::filesystem::path& path);

}  // namespace fennox::platform
