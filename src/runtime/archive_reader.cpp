#include "runtime/archive_reader.hpp"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fmt/format.h>
#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/entry_path.hpp"

namespace fennox::runtime {

void ArchiveReaderDeleter::operator()(struct archive* a) const { archive_read_free(a); }

namespace {

// A zip archive with no entries is only its end record, which the zip reader does not recognise.
bool is_empty_zip(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 22) return false;
    const off_t tail_size = std::min<off_t>(st.st_size, 22 + 65535);
    std::string tail(static_cast<std::size_t>(tail_size), '\0');
    if (::pread(fd, tail.data(), tail.size(), st.st_size - tail_size) != tail_size) return false;
    const std::size_t at = tail.rfind(std::string_view("PK\x05\x06", 4));
    if (at == std::string::npos || at + 22 > tail.size()) return false;
    auto u16 = [&](std::size_t off) {
        return static_cast<unsigned>(static_cast<unsigned char>(tail[at + off])) |
               (static_cast<unsigned>(static_cast<unsigned char>(tail[at + off + 1])) << 8);
    };
    // Entries on this disk and in total are both zero, and the central directory is empty.
    return u16(8) == 0 && u16(10) == 0 && u16(12) == 0 && u16(14) == 0;
}

}  // namespace

std::expected<ArchiveReader, RuntimeError> open_zip_reader(int fd) {
    ArchiveReader a(archive_read_new());
    if (!a) return std::unexpected(RuntimeError::io(ENOMEM));
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_fd(a.get(), fd, archive_read_block) == ARCHIVE_OK) return a;
    if (is_empty_zip(fd)) return ArchiveReader{};
    const char* text = archive_error_string(a.get());
    return std::unexpected(RuntimeError::other(text != nullptr ? text : "the archive could not be opened"));
}

namespace {

std::string reader_message(struct archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "the archive could not be read";
}

int pwrite_all(int fd, const void* data, std::size_t size, off_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return 0;
}

enum class Kind { Dir, File, Symlink, Hardlink, Skip };

Kind kind_of(struct archive_entry* entry, EntryFlavor flavor, std::string_view raw_name) {
    if (flavor == EntryFlavor::Zip) {
        return (raw_name.ends_with('/') || raw_name.ends_with('\\')) ? Kind::Dir : Kind::File;
    }
    if (archive_entry_hardlink(entry) != nullptr) return Kind::Hardlink;
    switch (archive_entry_filetype(entry)) {
        case AE_IFDIR: return Kind::Dir;
        case AE_IFREG: return Kind::File;
        case AE_IFLNK: return Kind::Symlink;
        default: return Kind::Skip;  // devices, fifos and sockets are never created
    }
}

class EntryWriter {
public:
    EntryWriter(struct archive* a, TreeWriter& writer, const EntryRules& rules) : a_(a), writer_(writer), rules_(rules) {}

    std::expected<void, RuntimeError> run() {
        auto result = write_all();
        // A link written before the failure may lead out together with one that was never checked
        // again, or with one written later into the same folder: none stays.
        if (!result) (void)writer_.remove_links();
        return result;
    }

private:
    std::expected<void, RuntimeError> write_all() {
        for (;;) {
            struct archive_entry* entry = nullptr;
            int r = archive_read_next_header(a_, &entry);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN) {
                if (rules_.flavor == EntryFlavor::Zip) return std::unexpected(RuntimeError::other(reader_message(a_)));
                return std::unexpected(RuntimeError::io_text(reader_message(a_)));
            }
            if (auto done = one(entry); !done) return done;
        }
        // Packages are unpacked one after another into one folder: a link of this one may change
        // where a link of an earlier one leads, so every link of the folder is followed again.
        auto done = writer_.finish(lenient());
        if (!done) return std::unexpected(RuntimeError::io(done.error().errnum));
        if (!done->empty() && !lenient()) {
            auto it = link_names_.find(done->front());
            return std::unexpected(unsafe(it != link_names_.end() ? it->second : done->front()));
        }
        return {};
    }

    bool lenient() const { return rules_.flavor == EntryFlavor::Deb; }

    RuntimeError unsafe(std::string_view name) const {
        if (lenient()) return RuntimeError::other(fmt::format("unsafe path in {}: {}", rules_.package, name));
        return RuntimeError::other(fmt::format("unsafe archive path rejected: {}", name));
    }

    // An entry the system would not let us write, named, so that a full disk or a file-size limit
    // says which file it cut.
    RuntimeError not_written(int errnum, std::string_view name) const {
        auto error = RuntimeError::io(errnum).within(fmt::format("writing {}", name));
        return lenient() ? error.within(rules_.package) : error;
    }

    // A failure of the writer: fatal for zip and tar. Packages pass over entries that would lead out
    // of the folder and hard links whose file is not there (it may have been passed over itself);
    // any other entry they cannot write ends the unpack, since a bundle with a missing or cut file
    // must never count as installed.
    std::expected<void, RuntimeError> writer_failed(const WriteError& error, std::string_view name,
                                                    bool hard_link = false) const {
        if (error.kind == WriteError::Kind::Unsafe) {
            if (lenient()) return {};
            return std::unexpected(unsafe(name));
        }
        if (lenient() && hard_link && error.errnum == ENOENT) return {};
        return std::unexpected(not_written(error.errnum, name));
    }

    // Whether an entry name belongs to what is unpacked (always, unless only the prefix's subtree is).
    bool inside_prefix(std::string_view name) const {
        if (!rules_.only_prefixed || !rules_.strip_prefix) return true;
        std::string slashed(name);
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        return slashed.starts_with(*rules_.strip_prefix);
    }

    std::expected<void, RuntimeError> one(struct archive_entry* entry) {
        const char* raw = archive_entry_pathname(entry);
        if (raw == nullptr) raw = archive_entry_pathname_utf8(entry);
        if (raw == nullptr) return std::unexpected(RuntimeError::io_text("an entry's path cannot be represented"));
        const std::string_view name(raw);
        if (!inside_prefix(name)) return {};
        auto path = sanitize_entry_path(name, rules_.strip_prefix);
        if (!path) return std::unexpected(unsafe(name));
        if (path->empty()) return {};

        const bool zip = rules_.flavor == EntryFlavor::Zip;
        EntryMeta meta;
        if (!zip) {
            meta.mode = archive_entry_perm(entry) & 0777;
            if (archive_entry_mtime_is_set(entry)) {
                meta.mtime = timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
            }
        }

        switch (kind_of(entry, rules_.flavor, name)) {
            case Kind::Skip: return {};
            case Kind::Dir: {
                auto done = writer_.make_dir(*path, meta);
                if (!done) return writer_failed(done.error(), name);
                return {};
            }
            case Kind::Symlink: {
                const char* target = archive_entry_symlink(entry);
                std::string_view text = target != nullptr ? target : "";
                auto done = writer_.make_symlink(*path, text, meta);
                if (!done) return writer_failed(done.error(), name);
                link_names_[*path] = std::string(name);
                return {};
            }
            case Kind::Hardlink: {
                const char* target = archive_entry_hardlink(entry);
                if (!inside_prefix(target != nullptr ? target : "")) return {};
                auto existing = sanitize_entry_path(target != nullptr ? target : "", rules_.strip_prefix);
                if (!existing || existing->empty()) {
                    if (lenient()) return {};
                    return std::unexpected(unsafe(name));
                }
                auto done = writer_.make_hardlink(*path, *existing);
                if (!done) return writer_failed(done.error(), name, /*hard_link=*/true);
                link_names_[*path] = std::string(name);
                return {};
            }
            case Kind::File: return file(entry, *path, name, meta);
        }
        return {};
    }

    std::expected<void, RuntimeError> file(struct archive_entry* entry, const std::string& path, std::string_view name,
                                           const EntryMeta& meta) {
        const bool zip = rules_.flavor == EntryFlavor::Zip;
        // Zip files get default attributes (the process's umask decides); tar files start private and
        // get their own mode once written.
        auto fd = writer_.create_file(path, zip ? 0666 : 0600);
        if (!fd) return writer_failed(fd.error(), name);

        int write_error = 0;
        entry_end_ = 0;
        if (zip && archive_entry_filetype(entry) == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            std::string_view text = target != nullptr ? target : "";
            write_error = pwrite_all(fd->get(), text.data(), text.size(), 0);
        } else {
            const void* buf = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            off_t end = 0;
            for (;;) {
                int r = archive_read_data_block(a_, &buf, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN) return std::unexpected(RuntimeError::io_text(reader_message(a_)));
                if (auto within = count(entry, name, static_cast<std::uint64_t>(offset) + size); !within) return within;
                if (write_error == 0 && size > 0) {
                    write_error = pwrite_all(fd->get(), buf, size, static_cast<off_t>(offset));
                    end = static_cast<off_t>(offset) + static_cast<off_t>(size);
                }
            }
            // A sparse file may end in a hole.
            if (write_error == 0 && archive_entry_size_is_set(entry) && archive_entry_size(entry) > end) {
                if (::ftruncate(fd->get(), static_cast<off_t>(archive_entry_size(entry))) != 0) write_error = errno;
            }
        }
        if (write_error != 0) return std::unexpected(not_written(write_error, name));
        if (auto done = writer_.finish_file(fd->get(), meta); !done) return writer_failed(done.error(), name);
        return {};
    }

    // With a limit, an entry may hold no more than its header declares (a small archive must not
    // unpack to a disk full of data), and all files together no more than the limit. `end` is where
    // the entry's data reaches so far.
    std::expected<void, RuntimeError> count(struct archive_entry* entry, std::string_view name, std::uint64_t end) {
        if (!rules_.max_total_bytes) return {};
        if (archive_entry_size_is_set(entry) && end > static_cast<std::uint64_t>(archive_entry_size(entry))) {
            return std::unexpected(RuntimeError::other(fmt::format("{} holds more data than the archive declares", name)));
        }
        if (end > entry_end_) {
            total_ += end - entry_end_;
            entry_end_ = end;
        }
        if (total_ > *rules_.max_total_bytes) {
            return std::unexpected(RuntimeError::other(
                fmt::format("the archive unpacks to more than {} bytes", *rules_.max_total_bytes)));
        }
        return {};
    }

    struct archive* a_;
    TreeWriter& writer_;
    const EntryRules& rules_;
    std::uint64_t total_ = 0;      // data bytes of the files written so far
    std::uint64_t entry_end_ = 0;  // how far the current file's data reaches
    std::map<std::string, std::string> link_names_;  // written links and their names in the archive
};

}  // namespace

std::expected<void, RuntimeError> write_entries(struct archive* a, TreeWriter& writer, const EntryRules& rules) {
    return EntryWriter(a, writer, rules).run();
}

}  // namespace fennox::runtime
