/*
 * Walks the entry headers of a zip through libarchive and returns either the whole list or the
 * content of one entry. Both readers go through each_entry, which opens the file, owns the reader
 * and hands each entry to a callback. The callback answers true to go on, false to stop early, or
 * an error that ends the walk. The entry and its name belong to libarchive and last only until the
 * next header, so callbacks copy what they keep.
 */
#include "runtime/zip_inspect.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>

#include "platform/fd.hpp"
#include "runtime/archive_reader.hpp"

namespace fennox::runtime {

namespace {

RuntimeError reader_error(struct archive* a) {
    const char* text = archive_error_string(a);
    return RuntimeError::other(text != nullptr ? text : "the archive could not be read");
}

ZipEntryInfo::Type type_of(struct archive_entry* entry, std::string_view name) {
    switch (archive_entry_filetype(entry)) {
        case AE_IFLNK: return ZipEntryInfo::Type::Link;
        case AE_IFDIR: return ZipEntryInfo::Type::Dir;
        case AE_IFREG: break;
        default: return ZipEntryInfo::Type::Other;
    }
    // An entry typed as a regular file still counts as a folder when its name ends in a slash of
    // either kind, as "data\" does.
    return name.ends_with('/') || name.ends_with('\\') ? ZipEntryInfo::Type::Dir : ZipEntryInfo::Type::File;
}

// Calls `take` for every entry header until it returns false; the reader stands at that entry.
template <typename Take>
std::expected<void, RuntimeError> each_entry(const std::filesystem::path& archive, Take take) {
    auto fd = platform::open_cloexec(archive, O_RDONLY);
    if (!fd) return std::unexpected(RuntimeError::io(fd.error()));
    auto a = open_zip_reader(fd->get());
    if (!a) return std::unexpected(a.error());
    // No reader and no error counts as an archive without entries: list_zip then returns an empty
    // list and read_zip_entry none.
    if (!*a) return {};
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a->get(), &entry);
        if (r == ARCHIVE_EOF) return {};
        // ARCHIVE_WARN still leaves a usable entry, so only the results below it end the walk.
        if (r < ARCHIVE_WARN) return std::unexpected(reader_error(a->get()));
        const char* raw = archive_entry_pathname(entry);
        if (raw == nullptr) raw = archive_entry_pathname_utf8(entry);
        if (raw == nullptr) return std::unexpected(RuntimeError::other("an entry's name cannot be represented"));
        auto more = take(a->get(), entry, std::string_view(raw));
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
    }
}

}  // namespace

std::expected<std::vector<ZipEntryInfo>, RuntimeError> list_zip(const std::filesystem::path& archive) {
    std::vector<ZipEntryInfo> entries;
    auto done = each_entry(archive, [&](struct archive*, struct archive_entry* entry,
                                        std::string_view name) -> std::expected<bool, RuntimeError> {
        ZipEntryInfo info{std::string(name), type_of(entry, name), std::nullopt};
        // Without a declared size the field stays unset, which keeps "unknown" apart from an empty
        // entry's 0.
        if (archive_entry_size_is_set(entry)) info.size = static_cast<std::uint64_t>(archive_entry_size(entry));
        entries.push_back(std::move(info));
        return true;
    });
    if (!done) return std::unexpected(done.error());
    return entries;
}

std::expected<std::optional<std::string>, RuntimeError> read_zip_entry(const std::filesystem::path& archive,
                                                                       std::string_view name, std::size_t max_bytes) {
    std::optional<std::string> content;
    auto done = each_entry(archive, [&](struct archive* a, struct archive_entry*,
                                        std::string_view entry_name) -> std::expected<bool, RuntimeError> {
        if (entry_name != name) return true;
        std::string data;
        char block[16384];
        for (;;) {
            const la_ssize_t n = archive_read_data(a, block, sizeof block);
            if (n < 0) return std::unexpected(reader_error(a));
            if (n == 0) break;
            // Counts the bytes really unpacked rather than the declared size, and checks before
            // appending, so data never grows past max_bytes. An entry of exactly max_bytes passes.
            if (data.size() + static_cast<std::size_t>(n) > max_bytes) {
                return std::unexpected(RuntimeError::other(fmt::format("{} is larger than {} bytes", name, max_bytes)));
            }
            data.append(block, static_cast<std::size_t>(n));
        }
        // Set only after a complete read, so an empty entry gives an empty string while a missing
        // one gives none.
        content = std::move(data);
        return false;
    });
    if (!done) return std::unexpected(done.error());
    return content;
}

}  // namespace fennox::runtime
