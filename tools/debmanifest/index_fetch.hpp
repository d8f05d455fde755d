#pragma once
// Fetching a suite's package index from an archive and reading its compressed form.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "packages_index.hpp"

namespace fennox::tools {

// The text of a compressed (xz, gzip, bzip2) or plain file.
std::expected<std::string, std::string> decompress_file(const std::filesystem::path& file);

// dists/<suite>/<component>/binary-amd64/Packages.xz (else .gz) of the archive at `archive_uri`,
// downloaded into `work` and parsed.
std::expected<std::vector<PackageRecord>, std::string> fetch_packages_index(std::string_view archive_uri,
                                                                            std::string_view suite,
                                                                            std::string_view component,
                                                                            const std::filesystem::path& work);

}  // namespace fennox::tools
