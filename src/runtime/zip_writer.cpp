/*
 * Packs a folder tree, plus files given in memory, into a zip streamed to the destination through
 * libarchive. zip_dir opens the destination, makes it private and notes its identity, then has
 * ZipWalk write the in-memory files and after them the tree. Each file passes through the same
 * steps: header, data, finish. The walk recurses folder by folder and shares one writer, one time
 * stamp and the set of folders it is currently inside. The first error ends the whole call, and
 * what was written by then stays in the destination.
 */
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/fd.hpp"
#include "runtime/archive.hpp"
#include "runtime/fs_util.hpp"

namespace fennox::runtime {

namespace {

struct WriterDeleter {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};
using Writer = std::unique_ptr<struct archive, WriterDeleter>;
using Entry = std::unique_ptr<struct archive_entry, EntryDeleter>;

// Device and inode together identify a file whichever path or link leads to it. The ordering lets
// it be a set key.
struct FileId {
    dev_t dev;
    ino_t ino;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};

RuntimeError writer_error(struct archive* a) {
    const char* text = archive_error_string(a);
    return RuntimeError::other(text != nullptr ? text : "the zip archive could not be written");
}

// Walks the source tree and streams it into the zip writer.
class ZipWalk {
public:
    ZipWalk(struct archive* a, std::filesystem::path root, std::optional<FileId> dest, time_t stamp,
            const ZipDirOptions& options)
        : a_(a), root_(std::move(root)), dest_(dest), stamp_(stamp), options_(options) {}

    // The in-memory files, before the tree.
    std::expected<void, RuntimeError> add_extra_files() {
        for (const auto& [name, content] : options_.extra_files) {
            if (auto done = add_entry(name, false, static_cast<off_t>(content.size())); !done) return done;
            if (!content.empty() && archive_write_data(a_, content.data(), content.size()) < 0) {
                return std::unexpected(writer_error(a_));
            }
            if (archive_write_finish_entry(a_) < ARCHIVE_WARN) return std::unexpected(writer_error(a_));
        }
        return {};
    }

    std::expected<void, RuntimeError> run() {
        auto fd = platform::open_cloexec(root_, O_RDONLY | O_DIRECTORY);
        if (!fd) return std::unexpected(RuntimeError::io(fd.error()));
        struct stat st;
        if (::fstat(fd->get(), &st) != 0) return std::unexpected(RuntimeError::io(errno));
        // Resolved before the walk starts because inside_root compares resolved targets with it; a
        // root that is itself reached through a link then still matches.
        root_real_ = std::filesystem::weakly_canonical(root_);
        return add_dir(std::move(*fd), "", FileId{st.st_dev, st.st_ino});
    }

private:
    // A link is followed only when its target lies inside the source folder.
    bool inside_root(const std::filesystem::path& path) const {
        std::error_code ec;
        // With the root /srv/site, a target /srv/site/a gives "a" and passes, while /srv/site2
        // gives "../site2" and fails, which a plain text prefix would let through. A link whose
        // target is missing fails to resolve and is left out.
        auto real = std::filesystem::canonical(path, ec);
        if (ec) return false;
        auto rel = real.lexically_relative(root_real_);
        return !rel.empty() && *rel.begin() != "..";
    }

    std::expected<void, RuntimeError> add_dir(platform::UniqueFd dir, const std::string& prefix, FileId id) {
        // Holds the folders from the root down to this one and loses this one again at the end.
        // Only loops are cut: a folder reached by two separate paths is stored under both.
        walking_.insert(id);
        DIR* stream = ::fdopendir(dir.get());
        if (stream == nullptr) return std::unexpected(RuntimeError::io(errno));
        // fdopendir takes over the descriptor only on success, so it is released after the check;
        // until then dir still closes it. From here closedir does, and dfd is valid as long as
        // holder lives.
        const int dfd = dir.release();
        std::unique_ptr<DIR, int (*)(DIR*)> holder(stream, &::closedir);
        for (;;) {
            // readdir returns null both at the end and on an error; only an errno cleared
            // beforehand tells them apart.
            errno = 0;
            struct dirent* de = ::readdir(stream);
            if (de == nullptr) {
                if (errno != 0) return std::unexpected(RuntimeError::io(errno));
                break;
            }
            std::string_view leaf = de->d_name;
            if (leaf == "." || leaf == "..") continue;
            // Applies to the top level only: a skipped "cache" leaves out that folder but not
            // "app/cache".
            if (prefix.empty() && skipped(leaf)) continue;
            const std::string name = prefix + std::string(leaf);
            struct stat lst {};
            const bool have_lst = ::fstatat(dfd, de->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0;
            struct stat st;
            bool have_st = have_lst;
            st = lst;
            if (have_lst && S_ISLNK(lst.st_mode)) {
                if (!inside_root(root_ / name)) continue;  // never reach out of the folder
                // This second stat follows the link, so the checks below see the target's type and
                // identity. If it fails, they are passed over and the error comes from openat.
                have_st = ::fstatat(dfd, de->d_name, &st, 0) == 0;
            }
            if (have_st && S_ISDIR(st.st_mode)) {
                const FileId sub{st.st_dev, st.st_ino};
                if (walking_.contains(sub)) continue;  // a link back to a folder being walked
                if (auto done = add_entry(name + "/", true, 0); !done) return done;
                int sfd = ::openat(dfd, de->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (sfd < 0) return std::unexpected(RuntimeError::io(errno));
                if (auto done = add_dir(platform::UniqueFd(sfd), name + "/", sub); !done) return done;
                continue;
            }
            // Matters when the destination lies inside the source: the archive would otherwise
            // read itself while it grows.
            if (have_st && dest_ && FileId{st.st_dev, st.st_ino} == *dest_) continue;  // the archive itself
            if (have_st && !S_ISREG(st.st_mode)) continue;  // fifos, sockets and devices are not data
            // Asked only for files, with their path relative to the root. A folder keeps its own
            // entry even when all its files are left out.
            if (options_.leave_out && options_.leave_out(name)) continue;
            int ffd = ::openat(dfd, de->d_name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
            if (ffd < 0) return std::unexpected(RuntimeError::io(errno));
            platform::UniqueFd file(ffd);
            struct stat fst;
            // The header needs the size before the data. Taking it from the open descriptor ties
            // it to the file being copied, even if the name has been replaced since the first
            // stat.
            if (::fstat(ffd, &fst) != 0) return std::unexpected(RuntimeError::io(errno));
            if (auto done = add_entry(name, false, fst.st_size); !done) return done;
            if (auto done = copy(ffd); !done) return done;
        }
        walking_.erase(id);
        return {};
    }

    bool skipped(std::string_view top) const {
        for (const auto& name : options_.skip) {
            if (name == top) return true;
        }
        for (const auto& [name, content] : options_.extra_files) {
            if (name == top) return true;  // the in-memory file stands in its place
        }
        return false;
    }

    // Writes the header only; a file's data and the finishing call must follow before the next
    // entry. Folders have no data, and their names come with a trailing slash. Permissions are
    // fixed and every entry gets the same time, so the source's own modes and times are not
    // carried over.
    std::expected<void, RuntimeError> add_entry(const std::string& name, bool folder, off_t size) {
        Entry entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry.get(), folder ? 0755 : 0644);
        archive_entry_set_size(entry.get(), folder ? 0 : size);
        archive_entry_set_mtime(entry.get(), stamp_, 0);
        if (archive_write_header(a_, entry.get()) < ARCHIVE_WARN) return std::unexpected(writer_error(a_));
        return {};
    }

    // Expects the header of the same file to have been written just before. Finishing the entry
    // here reports its errors before another header is started.
    std::expected<void, RuntimeError> copy(int fd) {
        auto copied = read_blocks(fd, 256 * 1024, [&](std::string_view data) -> std::expected<void, RuntimeError> {
            la_ssize_t w = archive_write_data(a_, data.data(), data.size());
            if (w < 0) return std::unexpected(RuntimeError::io_text(archive_error_string(a_) ? archive_error_string(a_) : "zip write failed"));
            return {};
        });
        if (!copied) return copied;
        if (archive_write_finish_entry(a_) < ARCHIVE_WARN) return std::unexpected(writer_error(a_));
        return {};
    }

    struct archive* a_;
    std::filesystem::path root_;
    std::filesystem::path root_real_;
    std::optional<FileId> dest_;
    time_t stamp_;
    // A reference, so the options must outlive the walk. The temporary in the short zip_dir
    // overload does, as it lives until the call it is passed to returns.
    const ZipDirOptions& options_;
    std::set<FileId> walking_;
};

}  // namespace

std::expected<void, RuntimeError> zip_dir(const std::filesystem::path& source, const std::filesystem::path& dest) {
    return zip_dir(source, dest, ZipDirOptions{});
}

std::expected<void, RuntimeError> zip_dir(const std::filesystem::path& source, const std::filesystem::path& dest,
                                          const ZipDirOptions& options) {
    // A bare name such as "site.zip" has no parent path, so there is nothing to create.
    if (dest.has_parent_path()) {
        if (auto made = make_dirs(dest.parent_path()); !made) return made;
    }
    // The archive carries a whole site (its configuration and database): private from the start, also
    // when it replaces an older file, and narrowed before any byte is written.
    auto fd = platform::open_cloexec(dest, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (!fd) return std::unexpected(RuntimeError::io(fd.error()));
    struct stat dst;
    std::optional<FileId> dest_id;
    if (::fstat(fd->get(), &dst) == 0) dest_id = FileId{dst.st_dev, dst.st_ino};
    // The mode given to open counts only for a new file. An existing one with 0644 keeps it, and
    // 0644 & 077 is 044, so it is narrowed here. When the stat failed, the mode is unknown and is
    // set as well.
    if (!dest_id || (dst.st_mode & 077) != 0) {
        if (::fchmod(fd->get(), 0600) != 0) return std::unexpected(RuntimeError::io(errno));
    }

    // Declared after fd, so an early return frees the writer first, while the descriptor it may
    // still write to is open.
    Writer a(archive_write_new());
    if (!a) return std::unexpected(RuntimeError::io(ENOMEM));
    archive_write_set_format_zip(a.get());
    archive_write_zip_set_compression_deflate(a.get());
    // No padding of the last block: the file ends where the archive does.
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open_fd(a.get(), fd->get()) != ARCHIVE_OK) return std::unexpected(writer_error(a.get()));

    ZipWalk walk(a.get(), source, dest_id, std::time(nullptr), options);
    if (auto done = walk.add_extra_files(); !done) return done;
    if (auto done = walk.run(); !done) return done;
    // Closing writes the zip's central directory, without which the file is no complete archive,
    // so its result counts as much as any write.
    if (archive_write_close(a.get()) != ARCHIVE_OK) return std::unexpected(writer_error(a.get()));
    // On the disk before anyone renames it into place.
    if (::fsync(fd->get()) != 0) return std::unexpected(RuntimeError::io(errno));
    // Closed by hand because a destructor could not report the error. The archive is already
    // closed, so freeing the writer afterwards writes nothing more.
    if (::close(fd->release()) != 0) return std::unexpected(RuntimeError::io(errno));
    return {};
}

}  // namespace fennox::runtime
