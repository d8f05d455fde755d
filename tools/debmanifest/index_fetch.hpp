#pragma once
// Fetching a suite's signed release file and its package indexes from an archive.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "packages_index.hpp"
#include "release_file.hpp"

namespace fennox::tools {

// The text of a compressed (xz, gzip, bzip2) or plain file.
std::expected<std::string, std::string> decompress_file(const std::filesystem::path& file);

// dists/<suite>/InRelease of the archive at `archive_uri`, downloaded into `work` and accepted only
// with a good signature of a key in `keyring` (checked by gpgv); its signed text, read.
std::expected<ReleaseFile, std::string> fetch_signed_release(std::string_view archive_uri, std::string_view suite,
                                                             const std::filesystem::path& keyring,
                                                             const std::filesystem::path& work);

// dists/<suite>/<component>/binary-amd64/Packages.xz (else .gz) of the archive, downloaded into
// `work`, accepted only with the SHA-256 that the suite's signed release file gives it, and parsed.
std::expected<std::vector<PackageRecord>, std::string> fetch_packages_index(std::string_view archive_uri,
                                                                            std::string_view suite,
                                                                            std::string_view component,
                                                                            const ReleaseFile& release,
                                                                            const std::filesystem::path& work);

}  // namespace fennox::tools
