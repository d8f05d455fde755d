/*
 * Finds out whether the package archives have hosts, and takes a single package from download to
 * unpacked files. check_archives fetches nothing, so running it over the whole list first reports
 * a missing host before any download starts. fetch_and_unpack then handles one package per call,
 * and its first failing step ends the call.
 */
#include "runtime/deb_fetch.hpp"

#include <fmt/format.h>

#include "runtime/deb_unpack.hpp"
#include "runtime/download.hpp"
#include "runtime/verify.hpp"

namespace fennox::runtime::debbundle {

std::expected<void, RuntimeError> check_archives(std::string_view lead, const std::vector<DebPackage>& packages,
                                                 const std::optional<PackageRelease>& release,
                                                 const endpoints::EndpointSettings& settings) {
    for (const auto& package : packages) {
        if (endpoints::endpoint_base(package.endpoint, settings)) continue;
        // Called only for its error, which relies on endpoint_url failing for an endpoint that has
        // no base.
        if (!release) return std::unexpected(endpoints::endpoint_url(package.endpoint, package.path, settings).error());
        return std::unexpected(RuntimeError::other(fmt::format("{} {} packages: set {} to an archive that serves {}", lead,
                                                               release->name, endpoints::endpoint_variable(package.endpoint),
                                                               release->suite)));
    }
    return {};
}

std::expected<void, RuntimeError> fetch_and_unpack(const DebPackage& package, const std::filesystem::path& file,
                                                   const std::filesystem::path& dest) {
    auto url = package.url();
    if (!url) return std::unexpected(url.error());
    download::remove_partial_downloads(file.parent_path(), file.filename().string());
    if (auto got = download::download_to_file(*url, file, {}); !got) return got;
    auto digest = verify::sha256_file(file);
    if (!digest) return std::unexpected(digest.error());
    // The digest must match before unpack_deb reads the file. On a mismatch the download stays on
    // disk, so the path in the error still leads to it.
    if (!digest_matches(*digest, package.sha256)) {
        return std::unexpected(RuntimeError::checksum(file.string(), package.sha256, *digest));
    }
    if (auto unpacked = unpack_deb(file, dest); !unpacked) {
        return std::unexpected(unpacked.error().within(fmt::format("unpacking {}", *url)));
    }
    // The package is already unpacked, so failing to delete the download is ignored.
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return {};
}

}  // namespace fennox::runtime::debbundle
