/*
 * Replaces files whole by staging the content under a random temporary name in the target folder
 * and then renaming it. The write functions each open or copy a folder descriptor and meet in
 * write_in, which returns a StagedFile that owns both the descriptor and the temporary name. A
 * non-empty temp_ means there is still a file to remove, so commit clears it after a successful
 * rename and discard deletes whatever it names. Cleanup after a killed process works from the
 * name's form alone, through staged_file_target, and the sync functions let callers order their
 * changes on disk.
 */
#include "platform/atomic_file.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/dir_below.hpp"
#include "platform/random_bytes.hpp"

namespace fennox::platform {

namespace fs = std::filesystem;

namespace {

bool is_letter_or_digit(char c) { return kStagedLetters.find(c) != std::string_view::npos; }

// A random temporary name for `name`, in the temporary name's form.
std::expected<std::string, int> staged_name(const std::string& name) {
    std::array<unsigned char, kStagedLength> random{};
    if (int err = fill_random(std::as_writable_bytes(std::span(random))); err != 0) return std::unexpected(err);
    std::string out = name;
    out += kStagedMark;
    // The remainder picks one of 62 letters and digits: a byte of 200 gives 200 % 62 = 14, the
    // letter O.
    for (unsigned char r : random) out += kStagedLetters[r % kStagedLetters.size()];
    return out;
}

}  // namespace

// Cuts a fixed 11 characters off the end instead of searching for the mark, so a final name may
// itself contain ".tmp-". `router.php.tmp-a1B2c3` has 21 characters and leaves the first 10,
// `router.php`. The result is a view into `name` and must not outlive it.
std::optional<std::string_view> staged_file_target(std::string_view name) {
    const std::size_t tail = kStagedMark.size() + kStagedLength;
    // A bare `.tmp-a1B2c3` is refused too, as it would leave an empty final name.
    if (name.size() <= tail) return std::nullopt;
    const std::string_view target = name.substr(0, name.size() - tail);
    const std::string_view suffix = name.substr(target.size());
    if (!suffix.starts_with(kStagedMark)) return std::nullopt;
    for (char c : suffix.substr(kStagedMark.size())) {
        if (!is_letter_or_digit(c)) return std::nullopt;
    }
    return target;
}

std::expected<StagedFile, int> StagedFile::write(const fs::path& path, std::string_view content, unsigned mode,
                                                 Flush flush) {
    // A bare file name has an empty parent, which open would refuse, so the current folder is
    // named outright.
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    auto dir = open_cloexec(parent, O_RDONLY | O_DIRECTORY);
    if (!dir) return std::unexpected(dir.error());
    return write_in(std::move(*dir), path, content, mode, flush);
}

std::expected<StagedFile, int> StagedFile::write_below(const fs::path& root, const fs::path& relative,
                                                       std::string_view content, unsigned mode,
                                                       Flush flush) {
    // A path ending in a slash names no file and is refused before any folder is opened.
    if (!relative.has_filename()) return std::unexpected(EINVAL);
    auto dir = open_dir_below(root, relative.parent_path());
    if (!dir) return std::unexpected(dir.error());
    return write_in(std::move(*dir), root / relative, content, mode, flush);
}

std::expected<StagedFile, int> StagedFile::write_in_dir(int dir, const fs::path& path, std::string_view content,
                                                        unsigned mode, Flush flush) {
    // The StagedFile closes its descriptor when dropped, so it gets a copy and the caller's `dir`
    // stays open.
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(errno);
    return write_in(UniqueFd(copy), path, content, mode, flush);
}

std::expected<StagedFile, int> StagedFile::write_in(UniqueFd dir, fs::path path, std::string_view content,
                                                    unsigned mode, Flush flush) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return std::unexpected(EINVAL);
    // A random name made with O_EXCL: two writers never share a temporary file, and a file left by a
    // crashed run (or planted by someone else) is never opened.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto temp = staged_name(name);
        if (!temp) return std::unexpected(temp.error());
        int raw = ::openat(dir.get(), temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (raw < 0) {
            // A name already taken or an interrupted call costs one attempt, and the next one
            // draws a new name. `dir` and `path` are moved from only after the open succeeds, so
            // they are still whole here.
            if (errno == EEXIST || errno == EINTR) continue;
            return std::unexpected(errno);
        }
        // Ownership starts before the first byte is written, so each failure below removes the
        // file through the destructor.
        StagedFile staged(std::move(dir), UniqueFd(raw), std::move(path), std::move(*temp));
        const int fd = staged.file_.get();
        int err = write_all(fd, content);
        if (err == 0 && flush == Flush::ToDisk && ::fsync(fd) != 0) err = errno;
        // The final mode exactly, whatever the umask; set only now that the content is complete.
        if (err == 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) err = errno;
        if (err != 0) return std::unexpected(err);  // `staged` removes the temporary file
        return staged;
    }
    return std::unexpected(EEXIST);
}

// The exchange leaves the source's temp_ empty for certain, which a plain string move does not
// promise; otherwise the source's destructor could delete the file that now belongs to this
// object.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      temp_(std::exchange(other.temp_, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is removed first, while dir_ still refers to the folder it lies in.
        discard();
        dir_ = std::move(other.dir_);
        file_ = std::move(other.file_);
        path_ = std::move(other.path_);
        temp_ = std::exchange(other.temp_, {});
    }
    return *this;
}

StagedFile::~StagedFile() { discard(); }

// May be called repeatedly: once temp_ is empty nothing is unlinked. A failed unlink is not
// reported.
void StagedFile::discard() {
    if (!temp_.empty() && dir_.valid()) ::unlinkat(dir_.get(), temp_.c_str(), 0);
    temp_.clear();
    file_.reset();
}

// Works only before commit, which closes file_. An error may leave part of `more` in the temporary
// file, which stays staged, so the object should then be dropped, not committed.
int StagedFile::append(std::string_view more) {
    if (temp_.empty() || !file_.valid()) return EINVAL;
    // Written from the end, wherever an earlier write stopped.
    if (::lseek(file_.get(), 0, SEEK_END) < 0) return errno;
    if (int err = write_all(file_.get(), more); err != 0) return err;
    return ::fdatasync(file_.get()) == 0 ? 0 : errno;
}

// Ends the staging whatever the outcome, so a second call gets EINVAL. The folder itself is not
// flushed here; sync_dir does that for callers who need the rename on disk before their next step.
int StagedFile::commit(ReplaceMode replace, bool* existed) {
    if (existed) *existed = false;
    if (temp_.empty()) return EINVAL;
    file_.reset();  // the content is complete
    const std::string name = path_.filename().string();
    if (replace == ReplaceMode::Replace) {
        int err = ::renameat(dir_.get(), temp_.c_str(), dir_.get(), name.c_str()) == 0 ? 0 : errno;
        if (err == 0) temp_.clear();  // moved: nothing is left under the temporary name
        discard();
        return err;
    }
    if (::renameat2(dir_.get(), temp_.c_str(), dir_.get(), name.c_str(), RENAME_NOREPLACE) == 0) {
        temp_.clear();
        return 0;
    }
    int err = errno;
    // NFS, CIFS and many FUSE file systems refuse the flag; a hard link is the same move that never
    // replaces, and the temporary name goes below.
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
        err = ::linkat(dir_.get(), temp_.c_str(), dir_.get(), name.c_str(), 0) == 0 ? 0 : errno;
    }
    // Both the rename and the link report a taken name this way. With KeepExisting that counts as
    // success, so 0 is returned and only `*existed` tells the two outcomes apart.
    if (err == EEXIST) {
        if (existed) *existed = true;
        err = 0;
    }
    // After a successful link the content has two names; removing the temporary one leaves the
    // final one.
    discard();
    return err;
}

int write_file_atomic(const fs::path& path, std::string_view content, unsigned mode, ReplaceMode replace,
                      bool* existed) {
    // Set here as well, because commit is not reached when staging fails.
    if (existed) *existed = false;
    auto staged = StagedFile::write(path, content, mode);
    if (!staged) return staged.error();
    return staged->commit(replace, existed);
}

int write_file_atomic_below(const fs::path& root, const fs::path& relative, std::string_view content, unsigned mode,
                            ReplaceMode replace, Flush flush) {
    auto staged = StagedFile::write_below(root, relative, content, mode, flush);
    if (!staged) return staged.error();
    return staged->commit(replace);
}

// `ours` is given the final name, not the temporary one. A folder that can't be opened or listed
// gives an empty result, the same as one with no leftovers. A write still in progress has a name
// of the same form, so its file would match too.
std::vector<fs::path> remove_staged_leftovers(const fs::path& root, const fs::path& relative,
                                              const std::function<bool(std::string_view name)>& ours) {
    std::vector<fs::path> removed;
    auto dir = open_dir_below(root, relative);
    if (!dir) return removed;
    auto names = names_in(dir->get(), [&ours](std::string_view name) {
        const auto target = staged_file_target(name);
        return target && ours(*target);
    });
    if (!names) return removed;
    for (const auto& name : *names) {
        if (::unlinkat(dir->get(), name.c_str(), 0) == 0) removed.push_back(root / relative / name);
    }
    return removed;
}

namespace {

int sync_path(const fs::path& path, int flags) {
    auto fd = open_cloexec(path, O_RDONLY | flags);
    if (!fd) return fd.error();
    return ::fsync(fd->get()) == 0 ? 0 : errno;
}

}  // namespace

// The flag makes the open fail for anything but a folder; sync_file's flag refuses a link as the
// last component.
int sync_dir(const fs::path& dir) { return sync_path(dir, O_DIRECTORY); }

int sync_file(const fs::path& file) { return sync_path(file, O_NOFOLLOW); }

int sync_filesystem(const fs::path& path) {
    auto fd = open_cloexec(path, O_RDONLY);
    if (!fd) return fd.error();
    // syncfs accepts a descriptor of any file or folder on the file system, so opening `path` for
    // reading is enough.
    return ::syncfs(fd->get()) == 0 ? 0 : errno;
}

}  // namespace fennox::platform
