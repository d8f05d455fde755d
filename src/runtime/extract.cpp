#include <archive.h>
#include <fcntl.h>
#include <memory>

#include "platform/fd.hpp"
#include "runtime/archive.hpp"
#include "runtime/archive_reader.hpp"

namespace fennox::runtime {

namespace {

using Reader = std::unique_ptr<struct archive, ArchiveReaderDeleter>;

enum class Filter { None, Gzip, Xz };

constexpr std::size_t read_block = 128 * 1024;

std::expected<void, RuntimeError> extract(const std::filesystem::path& archive_path, const std::filesystem::path& dest,
                                          std::optional<std::string_view> strip_prefix, EntryFlavor flavor,
                                          Filter filter) {
    auto fd = platform::open_cloexec(archive_path, O_RDONLY);
    if (!fd) return std::unexpected(RuntimeError::io(fd.error()));
    Reader a(archive_read_new());
    if (!a) return std::unexpected(RuntimeError::io(ENOMEM));
    if (flavor == EntryFlavor::Zip) {
        // The seekable reader works from the central directory, as zip tools do.
        archive_read_support_format_zip_seekable(a.get());
    } else {
        archive_read_support_format_tar(a.get());
        if (filter == Filter::Gzip) archive_read_support_filter_gzip(a.get());
        if (filter == Filter::Xz) archive_read_support_filter_xz(a.get());
    }
    if (archive_read_open_fd(a.get(), fd->get(), read_block) != ARCHIVE_OK) {
        const char* text = archive_error_string(a.get());
        std::string message = text != nullptr ? text : "the archive could not be opened";
        if (flavor == EntryFlavor::Zip) return std::unexpected(RuntimeError::other(std::move(message)));
        return std::unexpected(RuntimeError::io_text(std::move(message)));
    }
    TreeWriter writer(dest);
    return write_entries(a.get(), writer, EntryRules{flavor, strip_prefix, {}});
}

}  // namespace

std::expected<void, RuntimeError> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                              std::optional<std::string_view> strip_prefix) {
    return extract(archive, dest, strip_prefix, EntryFlavor::Zip, Filter::None);
}

std::expected<void, RuntimeError> extract_tar_gz(const std::filesystem::path& archive,
                                                 const std::filesystem::path& dest,
                                                 std::optional<std::string_view> strip_prefix) {
    return extract(archive, dest, strip_prefix, EntryFlavor::Tar, Filter::Gzip);
}

std::expected<void, RuntimeError> extract_tar_xz(const std::filesystem::path& archive,
                                                 const std::filesystem::path& dest,
                                                 std::optional<std::string_view> strip_prefix) {
    return extract(archive, dest, strip_prefix, EntryFlavor::Tar, Filter::Xz);
}

}  // namespace fennox::runtime
