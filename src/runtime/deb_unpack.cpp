#include "runtime/deb_unpack.hpp"

#include <archive.h>
#include <fmt/format.h>
#include <memory>

#include "app/utf8.hpp"
#include "platform/fd.hpp"
#include "runtime/archive_reader.hpp"
#include "runtime/decoded_stream.hpp"
#include "runtime/text.hpp"

namespace fennox::runtime::debbundle {

namespace {

constexpr std::string_view ar_magic = "!<arch>\n";
constexpr std::size_t header_size = 60;

std::optional<std::uint64_t> parse_size(std::string_view field) {
    if (!is_valid_utf8(field)) return std::nullopt;
    return text::parse_u64(text::trim(field));
}

struct Member {
    std::string name;
    std::string_view data;
};

// The first member whose name begins with "data.tar", or none when the file is not a package or a
// header cannot be read.
std::optional<Member> find_data_member(std::string_view file) {
    if (file.size() < ar_magic.size() + header_size || !file.starts_with(ar_magic)) return std::nullopt;
    std::uint64_t pos = ar_magic.size();
    while (pos + header_size <= file.size()) {
        std::string_view name_field = file.substr(pos, 16);
        if (!is_valid_utf8(name_field)) return std::nullopt;
        auto size = parse_size(file.substr(pos + 48, 10));
        if (!size) return std::nullopt;
        const std::uint64_t start = pos + header_size;
        if (*size > file.size() - start) return std::nullopt;
        const std::uint64_t end = start + *size;
        std::string_view name = text::trim(name_field);
        if (name.starts_with("data.tar")) return Member{std::string(name), file.substr(start, *size)};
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

    Codec codec;
    if (member->name.ends_with(".zst")) {
        codec = Codec::Zstd;
    } else if (member->name.ends_with(".gz")) {
        codec = Codec::Gzip;
    } else if (member->name.ends_with(".xz")) {
        codec = Codec::Xz;
    } else {
        return std::unexpected(
            RuntimeError::other(fmt::format("{}: unsupported data compression '{}'", shown, member->name)));
    }
    DecodedStream decoded(member->data, codec);
    std::unique_ptr<struct archive, ArchiveReaderDeleter> a(archive_read_new());
    if (!a) return std::unexpected(RuntimeError::io(ENOMEM));
    archive_read_support_format_tar(a.get());
    if (decoded.open(a.get()) != ARCHIVE_OK) {
        const char* text = archive_error_string(a.get());
        return std::unexpected(RuntimeError::io_text(text != nullptr ? text : "the package's data could not be read"));
    }
    TreeWriter writer(dest);
    auto result = write_entries(a.get(), writer, EntryRules{EntryFlavor::Deb, std::nullopt, shown});
    a.reset();  // the reader goes before the stream it reads
    return result;
}

}  // namespace fennox::runtime::debbundle
