#include "runtime/deb_fetch.hpp"

#include "runtime/deb_unpack.hpp"
#include "runtime/download.hpp"
#include "runtime/verify.hpp"

namespace fennox::runtime::debbundle {

std::expected<void, RuntimeError> fetch_and_unpack(const DebPackage& package, const std::filesystem::path& file,
                                                   const std::filesystem::path& dest) {
    auto url = package.url();
    if (!url) return std::unexpected(url.error());
    download::remove_partial_downloads(file.parent_path(), file.filename().string());
    if (auto got = download::download_to_file(*url, file, {}); !got) return got;
    auto digest = verify::sha256_file(file);
    if (!digest) return std::unexpected(digest.error());
    if (!digest_matches(*digest, package.sha256)) {
        return std::unexpected(RuntimeError::checksum(file.string(), package.sha256, *digest));
    }
    if (auto unpacked = unpack_deb(file, dest); !unpacked) return unpacked;
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return {};
}

}  // namespace fennox::runtime::debbundle
