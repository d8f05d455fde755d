#include "platform/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/fd.hpp"

namespace fennox::platform {

namespace fs = std::filesystem;

std::expected<StagedFile, int> StagedFile::write(const fs::path& path, std::string_view content, unsigned mode,
                                                 Flush flush) {
    // A random name made with O_EXCL: two writers never share a temporary file, and a file left by a
    // crashed run (or planted by someone else) is never opened.
    std::string tmpl = path.string() + ".tmp-XXXXXX";
    int raw = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (raw < 0) return std::unexpected(errno);
    UniqueFd fd(raw);
    StagedFile staged(path, tmpl);
    int err = write_all(fd.get(), content);
    if (err == 0 && flush == Flush::ToDisk && ::fsync(fd.get()) != 0) err = errno;
    // The final mode exactly, whatever the umask; set only now that the content is complete.
    if (err == 0 && ::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) err = errno;
    if (err != 0) return std::unexpected(err);  // `staged` removes the temporary file
    return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::exchange(other.temp_, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        temp_ = std::exchange(other.temp_, {});
    }
    return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

int StagedFile::commit(ReplaceMode replace, bool* existed) {
    if (existed) *existed = false;
    if (temp_.empty()) return EINVAL;
    if (replace == ReplaceMode::Replace) {
        int err = ::rename(temp_.c_str(), path_.c_str()) == 0 ? 0 : errno;
        if (err == 0) temp_.clear();  // moved: nothing is left under the temporary name
        discard();
        return err;
    }
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) {
        temp_.clear();
        return 0;
    }
    int err = errno;
    // NFS, CIFS and many FUSE file systems refuse the flag; a hard link is the same move that never
    // replaces, and the temporary name goes below.
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) err = ::link(temp_.c_str(), path_.c_str()) == 0 ? 0 : errno;
    if (err == EEXIST) {
        if (existed) *existed = true;
        err = 0;
    }
    discard();
    return err;
}

int write_file_atomic(const fs::path& path, std::string_view content, unsigned mode, ReplaceMode replace,
                      bool* existed) {
    if (existed) *existed = false;
    auto staged = StagedFile::write(path, content, mode);
    if (!staged) return staged.error();
    return staged->commit(replace, existed);
}

int replace_generated_file(const fs::path& path, std::string_view content, unsigned mode) {
    auto staged = StagedFile::write(path, content, mode, Flush::Skip);
    if (!staged) return staged.error();
    return staged->commit(ReplaceMode::Replace);
}

namespace {

int sync_path(const fs::path& path, int flags) {
    auto fd = open_cloexec(path, O_RDONLY | flags);
    if (!fd) return fd.error();
    return ::fsync(fd->get()) == 0 ? 0 : errno;
}

}  // namespace

int sync_dir(const fs::path& dir) { return sync_path(dir, O_DIRECTORY); }

int sync_file(const fs::path& file) { return sync_path(file, O_NOFOLLOW); }

int sync_filesystem(const fs::path& path) {
    auto fd = open_cloexec(path, O_RDONLY);
    if (!fd) return fd.error();
    return ::syncfs(fd->get()) == 0 ? 0 : errno;
}

}  // namespace fennox::platform
