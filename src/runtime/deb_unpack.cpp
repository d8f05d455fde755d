/*
 * Unpacks the file tree carried inside a Debian package. The whole package is read into memory,
 * its ar members are walked to find the data.tar one, and that member's suffix selects the
 * decompressor. libarchive then reads the tar straight from the memory image, and write_entries
 * writes the entries below the destination. The member's data is only a view, so the image has to
 * live until the last entry is written.
 */
#include "runtime/deb_unpack.hpp"

#include <archive.h>
#include <fmt/format.h>
#include <memory>

#include "platform/fd.hpp"
#include "runtime/archive_reader.hpp"

namespace fennox::runtime::debbundle {

namespace {

constexpr std::string_view ar_magic = "!<arch>\n";
// Every ar member starts with a header of this length. The magic takes 8 bytes, so the first
// member's data begins at 68.
constexpr std::size_t header_size = 60;

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    while (i < s.size()) {
        unsigned char c = p[i];
        // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
        // stray continuation byte.
        std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

// ASCII white space; the fields hold nothing else outside their value.
std::string_view trim_space(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Accepts a space-padded decimal with at most one leading plus: "1234      " gives 1234, while a
// blank field or "12 3" gives none.
std::optional<std::uint64_t> parse_size(std::string_view field) {
    if (!valid_utf8(field)) return std::nullopt;
    field = trim_space(field);
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::uint64_t out = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap. With 1844674407370955161 so far, a
        // digit 5 just reaches the maximum and a 6 is refused.
        if (out > (UINT64_MAX - digit) / 10) return std::nullopt;
        out = out * 10 + digit;
    }
    return out;
}

struct Member {
    std::string name;
    // Borrowed from the buffer given to find_data_member, which must outlive it.
    std::string_view data;
};

// The first member whose name begins with "data.tar", or none when the file is not a package or a
// header cannot be read.
std::optional<Member> find_data_member(std::string_view file) {
    if (file.size() < ar_magic.size() + header_size || !file.starts_with(ar_magic)) return std::nullopt;
    std::uint64_t pos = ar_magic.size();
    while (pos + header_size <= file.size()) {
        std::string_view name_field = file.substr(pos, 16);
        if (!valid_utf8(name_field)) return std::nullopt;
        auto size = parse_size(file.substr(pos + 48, 10));
        if (!size) return std::nullopt;
        const std::uint64_t start = pos + header_size;
        // Subtracting avoids the overflow that adding a huge size to start could cause. The loop
        // condition guarantees that start is not past the end.
        if (*size > file.size() - start) return std::nullopt;
        const std::uint64_t end = start + *size;
        std::string_view name = trim_space(name_field);
        if (name.starts_with("data.tar")) return Member{std::string(name), file.substr(start, *size)};
        // Members begin at even offsets: data of 5 bytes starting at 68 ends at 73, and the next
        // header is at 74.
        pos = end + (end % 2);
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, RuntimeError> unpack_deb(const std::filesystem::path& package, const std::filesystem::path& dest) {
    const std::string shown = package.string();
    auto image = platform::read_file(package);
    if (!image) return std::unexpected(RuntimeError::io(image.error()));
    auto member = find_data_member(*image);
    if (!member) return std::unexpected(RuntimeError::other(fmt::format("{}: no data.tar member", shown)));

    std::unique_ptr<struct archive, ArchiveReaderDeleter> a(archive_read_new());
    if (!a) return std::unexpected(RuntimeError::io(ENOMEM));
    if (member->name.ends_with(".zst")) {
        if (archive_read_support_filter_zstd(a.get()) != ARCHIVE_OK) {
            return std::unexpected(RuntimeError::io_text("the zstd decoder could not be set up"));
        }
    } else if (member->name.ends_with(".gz")) {
        archive_read_support_filter_gzip(a.get());
    } else if (member->name.ends_with(".xz")) {
        archive_read_support_filter_xz(a.get());
    } else {
        // A member named just "data.tar", without a suffix, ends here too.
        return std::unexpected(
            RuntimeError::other(fmt::format("{}: unsupported data compression '{}'", shown, member->name)));
    }
    archive_read_support_format_tar(a.get());
    // The reader works on the image's bytes in place. The image is declared before the reader and
    // so is destroyed after it.
    if (archive_read_open_memory(a.get(), member->data.data(), member->data.size()) != ARCHIVE_OK) {
        const char* text = archive_error_string(a.get());
        return std::unexpected(RuntimeError::io_text(text != nullptr ? text : "the package's data could not be read"));
    }
    TreeWriter writer(dest);
    return write_entries(a.get(), writer, EntryRules{EntryFlavor::Deb, std::nullopt, shown});
}

}  // namespace fennox::runtime::debbundle
