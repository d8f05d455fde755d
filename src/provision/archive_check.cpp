/*
 * Proves that an archive can be unpacked by reading all of its entries to the end, and for
 * WordPress also that it holds the release asked for. Both public checks run the same pass,
 * read_through; the WordPress one has it keep the text of version.php on the way, so the archive
 * is read once. named_version then takes the version from that text. Nothing is written to disk,
 * and the archive's format is chosen by the ending of its path.
 */
#include "provision/archive_check.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>

#include <array>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace fennox::provision {

namespace {

// Frees the reader on each early return of read_through.
struct ReaderDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

// libarchive may have no text for an error, and building a string from a null pointer is
// undefined, hence the fallback.
std::string reason(struct archive* a, const char* fallback) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : fallback;
}

}  // namespace

namespace {

constexpr std::string_view version_file = "wordpress/wp-includes/version.php";
// Far more than any release's version.php holds; what passes it is not kept.
constexpr std::size_t version_file_cap = 256 * 1024;

// Reads every entry through; keeps the data of `keep_name` (when given and found) in `kept`.
std::expected<void, std::string> read_through(const std::filesystem::path& path, std::string_view keep_name,
                                              std::optional<std::string>& kept) {
    // Declared before the reader so that it is destroyed after it: the reader works on this
    // descriptor and does not own it.
    auto fd = platform::open_cloexec(path, O_RDONLY);
    if (!fd) return std::unexpected(platform::os_error_text(fd.error()));
    std::unique_ptr<struct archive, ReaderDeleter> a(archive_read_new());
    if (!a) return std::unexpected(std::string("out of memory"));
    // Only the last ending counts: "x.tar.gz" has the extension ".gz" and takes the tar branch. A
    // temporary file must therefore keep the ending of its final name.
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
        // Headers are judged more mildly than data: a warning still gives a usable entry, and only
        // answers worse than ARCHIVE_WARN end the check.
        if (next < ARCHIVE_WARN) return std::unexpected(reason(a.get(), "unreadable entry"));
        ++entries;
        const char* name = archive_entry_pathname(entry);
        // The name can be null, for example when it cannot be converted; such an entry is still
        // read through but never matches `keep_name`.
        std::string_view entry_name = name != nullptr ? name : "";
        // Some tar tools store names as "./wordpress/...", which must match the same `keep_name`.
        if (entry_name.starts_with("./")) entry_name.remove_prefix(2);
        // Once `kept` is set, a later entry of the same name is read but does not replace it.
        const bool keep = !keep_name.empty() && !kept && entry_name == keep_name;
        std::string data;
        // The data of entries nobody keeps is read as well, since decompressing it is what brings
        // damage and checksum errors to light.
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
            if (n == 0) break;
            // A zip checksum mismatch comes back as a warning: any negative answer fails.
            if (n < 0) return std::unexpected(reason(a.get(), "unreadable data"));
            // The cap is tested before appending, so the kept text can pass it by less than one 64
            // KiB buffer. Reading goes on beyond the cap, so the rest of the entry is still
            // checked.
            if (keep && data.size() < version_file_cap) data.append(buffer.data(), static_cast<std::size_t>(n));
        }
        // An empty file sets `kept` to an empty string, which the caller can tell from a file that
        // was not found.
        if (keep) kept = std::move(data);
    }
    if (entries == 0) return std::unexpected(std::string("the archive holds no entries"));
    return {};
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The version a version.php names, by the rule the site list reads installed sites with.
std::optional<std::string> named_version(std::string_view text) {
    // `text` is cut past the current line before any `continue`, so each pass makes progress and
    // the loop ends, with or without a final newline.
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.starts_with("$wp_version")) continue;
        const auto open = line.find('\'');
        if (open == std::string_view::npos) continue;
        const auto close = line.find('\'', open + 1);
        if (close == std::string_view::npos) continue;
        // For "$wp_version = '6.8.2';" the quotes stand at 14 and 20, so 5 characters from 15 on
        // are taken: "6.8.2".
        return std::string(line.substr(open + 1, close - open - 1));
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, std::string> check_archive_reads(const std::filesystem::path& path) {
    std::optional<std::string> unused;
    // The empty name turns keeping off, so `unused` stays empty.
    return read_through(path, {}, unused);
}

std::expected<void, WordPressArchiveFault> check_wordpress_archive(const std::filesystem::path& path,
                                                                   std::string_view version) {
    std::optional<std::string> text;
    if (auto read = read_through(path, version_file, text); !read) {
        return std::unexpected(WordPressArchiveFault{true, read.error()});
    }
    // Every refusal made through this lambda means the archive read well but is the wrong one;
    // fetch_wordpress words its message by that flag.
    auto refused = [](std::string reason) { return std::unexpected(WordPressArchiveFault{false, std::move(reason)}); };
    if (!text) return refused(fmt::format("it holds no {}", version_file));
    const auto found = named_version(*text);
    if (!found) return refused("its wp-includes/version.php names no version");
    // A nightly build names its own development version ("6.9-alpha-61000-src"), never "nightly".
    if (*found != version && version != "nightly") {
        return refused(fmt::format("it holds WordPress {}, not {}", *found, version));
    }
    return {};
}

}  // namespace fennox::provision
