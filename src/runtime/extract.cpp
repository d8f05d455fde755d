#include <archive.h>
#include <fcntl.h>
#include <algorithm>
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

using Reader = std::unique_ptr<struct archive, ArchiveReaderDeleter>;

enum class Filter { None, Gzip, Xz };

constexpr std::size_t read_block = 128 * 1024;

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

std::expected<void, RuntimeError> extract(const std::filesystem::path& archive_path, const std::filesystem::path& dest,
                                          std::optional<std::string_view> strip_prefix, EntryFlavor flavor,
                                          Filter filter, OutsidePrefix outside = OutsidePrefix::Keep) {
    auto fd = platform::open_cloexec(archive_path, O_RDONLY);
    if (!fd) return std::unexpected(RuntimeError::io(fd.error()));
    std::optional<DecodedStream> decoded;
    Reader a(archive_read_new());
    if (!a) return std::unexpected(RuntimeError::io(ENOMEM));
    int opened;
    if (flavor == EntryFlavor::Zip) {
        // The seekable reader works from the central directory, as zip tools do.
        archive_read_support_format_zip_seekable(a.get());
        opened = archive_read_open_fd(a.get(), fd->get(), read_block);
    } else {
        archive_read_support_format_tar(a.get());
        decoded.emplace(fd->get(), filter == Filter::Gzip ? Codec::Gzip : Codec::Xz);
        opened = decoded->open(a.get());
    }
    if (opened != ARCHIVE_OK) {
        if (flavor == EntryFlavor::Zip && is_empty_zip(fd->get())) return {};
        const char* text = archive_error_string(a.get());
        std::string message = text != nullptr ? text : "the archive could not be opened";
        if (flavor == EntryFlavor::Zip) return std::unexpected(RuntimeError::other(std::move(message)));
        return std::unexpected(RuntimeError::io_text(std::move(message)));
    }
    TreeWriter writer(dest);
    auto result = write_entries(a.get(), writer, EntryRules{flavor, strip_prefix, {}, outside == OutsidePrefix::Skip});
    a.reset();  // the reader goes before the stream it reads
    return result;
}

}  // namespace

std::expected<void, RuntimeError> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                              std::optional<std::string_view> strip_prefix, OutsidePrefix outside) {
    return extract(archive, dest, strip_prefix, EntryFlavor::Zip, Filter::None, outside);
}

std::expected<void, RuntimeError> extract_tar_gz(const std::filesystem::path& archive,
                                                 const std::filesystem::path& dest,
                                                 std::optional<std::string_view> strip_prefix,
                                                 OutsidePrefix outside) {
    return extract(archive, dest, strip_prefix, EntryFlavor::Tar, Filter::Gzip, outside);
}

std::expected<void, RuntimeError> extract_tar_xz(const std::filesystem::path& archive,
                                                 const std::filesystem::path& dest,
                                                 std::optional<std::string_view> strip_prefix) {
    return extract(archive, dest, strip_prefix, EntryFlavor::Tar, Filter::Xz);
}

}  // namespace fennox::runtime
