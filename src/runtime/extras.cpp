/*
 * Installs a set of extra packages into `root` once. A marker file, written after the last
 * package, makes later calls return at once; if any package fails there is no marker, and the next
 * call goes through all of them again.
 */
#include "runtime/debbundle.hpp"
#include "runtime/deb_fetch.hpp"
#include "runtime/fs_util.hpp"

namespace fennox::runtime {

std::expected<void, RuntimeError> ensure_extras(const std::filesystem::path& root, const std::filesystem::path& staging,
                                                const std::vector<debbundle::DebPackage>& packages) {
    const std::filesystem::path marker = root / extras_marker_name;
    if (marker_present(marker)) return {};
    std::string urls;
    for (const auto& package : packages) {
        auto url = package.url();
        if (!url) return std::unexpected(url.error());
        if (auto done = debbundle::fetch_and_unpack(package, staging / package.file_name(), root); !done) return done;
        if (!urls.empty()) urls.push_back('\n');
        // The marker's text is the URLs in package order, one per line without a final newline. An
        // empty list still leaves an empty marker.
        urls += *url;
    }
    return write_file_synced(marker, urls);
}

std::expected<void, RuntimeError> ensure_extras(const std::filesystem::path& root, const std::filesystem::path& staging) {
    auto packages = mysql_extras();
    if (!packages) return std::unexpected(packages.error());
    return ensure_extras(root, staging, *packages);
}

}  // namespace fennox::runtime
