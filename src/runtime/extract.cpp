/*
 * Unpacks zip, tar.gz and tar.xz archives into a folder through one shared routine. The public
 * functions only choose the entry rules and the filter; extract then opens the file, sets up a
 * libarchive reader and passes it with a TreeWriter to write_entries. Zip gets its reader from
 * open_zip_reader, while tar is read through a DecodedStream that undoes the compression first.
 */
#include <archive.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.hpp"
#include "runtime/archive.hpp"
#include "runtime/archive_reader.hpp"
#include "runtime/decoded_stream.hpp"

namespace fennox::runtime {

namespace {

enum class Filter { None, Gzip, Xz };

// `filter` counts only for tar, where anything but Gzip selects xz, so a tar caller must pass Gzip
// or Xz. `dest` is not used until the archive has been opened, so a file that cannot be opened
// fails before anything is written.
std::expected<void, RuntimeError> extract(const std::filesystem::path& archive_path, const std::filesystem::path& dest,
                                          const EntryRules& rules, Filter filter) {
    auto fd = platform::open_cloexec(archive_path, O_RDONLY);
    if (!fd) return std::unexpected(RuntimeError::io(fd.error()));
    // Declared after the descriptor and before the reader: locals are destroyed in reverse order,
    // so on an early return too the reader goes first, then the stream, then the descriptor both
    // read from.
    std::optional<DecodedStream> decoded;
    ArchiveReader a;
    if (rules.flavor == EntryFlavor::Zip) {
        auto opened = open_zip_reader(fd->get());
        if (!opened) return std::unexpected(opened.error());
        if (!*opened) return {};  // no entries: nothing to write
        a = std::move(*opened);
    } else {
        a.reset(archive_read_new());
        // libarchive returns null here when it cannot allocate the reader.
        if (!a) return std::unexpected(RuntimeError::io(ENOMEM));
        archive_read_support_format_tar(a.get());
        decoded.emplace(fd->get(), filter == Filter::Gzip ? Codec::Gzip : Codec::Xz);
        if (decoded->open(a.get()) != ARCHIVE_OK) {
            // libarchive may have no message for the failure, hence the fallback text. The text
            // belongs to the reader and must be used while that is alive.
            const char* text = archive_error_string(a.get());
            return std::unexpected(RuntimeError::io_text(text != nullptr ? text : "the archive could not be opened"));
        }
    }
    TreeWriter writer(dest);
    auto result = write_entries(a.get(), writer, rules);
    a.reset();  // the reader goes before the stream it reads
    return result;
}

}  // namespace

std::expected<void, RuntimeError> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                              std::optional<std::string_view> strip_prefix, OutsidePrefix outside) {
    return extract(archive, dest, EntryRules{EntryFlavor::Zip, strip_prefix, {}, outside == OutsidePrefix::Skip},
                   Filter::None);
}

std::expected<void, RuntimeError> extract_zip_limited(const std::filesystem::path& archive,
                                                      const std::filesystem::path& dest,
                                                      std::uint64_t max_total_bytes) {
    // Strips no prefix and skips nothing; the byte limit is the last field of the rules, which the
    // other callers leave at its default.
    return extract(archive, dest, EntryRules{EntryFlavor::Zip, std::nullopt, {}, false, max_total_bytes},
                   Filter::None);
}

std::expected<void, RuntimeError> extract_tar_gz(const std::filesystem::path& archive,
                                                 const std::filesystem::path& dest,
                                                 std::optional<std::string_view> strip_prefix,
                                                 OutsidePrefix outside) {
    return extract(archive, dest, EntryRules{EntryFlavor::Tar, strip_prefix, {}, outside == OutsidePrefix::Skip},
                   Filter::Gzip);
}

std::expected<void, RuntimeError> extract_tar_xz(const std::filesystem::path& archive,
                                                 const std::filesystem::path& dest,
                                                 std::optional<std::string_view> strip_prefix) {
    return extract(archive, dest, EntryRules{EntryFlavor::Tar, strip_prefix, {}}, Filter::Xz);
}

}  // namespace fennox::runtime
