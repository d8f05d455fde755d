#include "index_fetch.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <memory>

#include "runtime/download.hpp"

namespace fennox::tools {

std::expected<std::string, std::string> decompress_file(const std::filesystem::path& file) {
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    archive_read_support_filter_all(a.get());
    archive_read_support_format_raw(a.get());
    if (archive_read_open_filename(a.get(), file.c_str(), 1 << 16) != ARCHIVE_OK)
        return std::unexpected(fmt::format("{}: {}", file.string(), archive_error_string(a.get())));
    archive_entry* entry = nullptr;
    if (archive_read_next_header(a.get(), &entry) != ARCHIVE_OK)
        return std::unexpected(fmt::format("{}: {}", file.string(), archive_error_string(a.get())));
    std::string out;
    char buf[1 << 16];
    for (;;) {
        auto n = archive_read_data(a.get(), buf, sizeof buf);
        if (n < 0) return std::unexpected(fmt::format("{}: {}", file.string(), archive_error_string(a.get())));
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<std::vector<PackageRecord>, std::string> fetch_packages_index(std::string_view archive_uri,
                                                                            std::string_view suite,
                                                                            std::string_view component,
                                                                            const std::filesystem::path& work) {
    std::string errors;
    for (const char* ext : {".xz", ".gz"}) {
        auto url = fmt::format("{}/dists/{}/{}/binary-amd64/Packages{}", archive_uri, suite, component, ext);
        auto dest = work / fmt::format("{}-{}-Packages{}", suite, component, ext);
        auto got = runtime::download::download_to_file(url, dest, [](std::uint64_t, std::optional<std::uint64_t>) {});
        if (!got) {
            errors += got.error().message() + "; ";
            continue;
        }
        auto text = decompress_file(dest);
        if (!text) return std::unexpected(text.error());
        return parse_packages_index(*text);
    }
    return std::unexpected(fmt::format("no package index for {}: {}", suite, errors));
}

}  // namespace fennox::tools
