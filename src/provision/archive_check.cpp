#include "provision/archive_check.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>

#include <array>
#include <memory>

#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace fennox::provision {

namespace {

struct ReaderDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

std::string reason(struct archive* a, const char* fallback) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : fallback;
}

}  // namespace

std::expected<void, std::string> check_archive_reads(const std::filesystem::path& path) {
    auto fd = platform::open_cloexec(path, O_RDONLY);
    if (!fd) return std::unexpected(platform::os_error_text(fd.error()));
    std::unique_ptr<struct archive, ReaderDeleter> a(archive_read_new());
    if (!a) return std::unexpected(std::string("out of memory"));
    if (path.extension() == ".zip") {
        archive_read_support_format_zip_seekable(a.get());
    } else {
        archive_read_support_filter_gzip(a.get());
        archive_read_support_format_tar(a.get());
    }
    if (archive_read_open_fd(a.get(), fd->get(), 128 * 1024) != ARCHIVE_OK) {
        return std::unexpected(reason(a.get(), "the archive could not be opened"));
    }
    std::array<char, 64 * 1024> buffer{};
    std::size_t entries = 0;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int next = archive_read_next_header(a.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        if (next < ARCHIVE_WARN) return std::unexpected(reason(a.get(), "unreadable entry"));
        ++entries;
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
            if (n == 0) break;
            // A zip checksum mismatch comes back as a warning: any negative answer fails.
            if (n < 0) return std::unexpected(reason(a.get(), "unreadable data"));
        }
    }
    if (entries == 0) return std::unexpected(std::string("the archive holds no entries"));
    return {};
}

}  // namespace fennox::provision
