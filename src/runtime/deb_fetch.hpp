#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "runtime/endpoints.hpp"

#include "runtime/manifest.hpp"
#include "runtime/runtime_error.hpp"

namespace fennox::runtime::debbundle {

// Whether every archive the packages come from has a host under `settings`. When one has none: with
// the release known, Other "{lead} {release name} packages: set {variable} to an archive that serves
// {suite}" (`lead` is such as "PHP 7.4.33 is assembled from"), else the endpoint's own error.
std::expected<void, RuntimeError> check_archives(std::string_view lead, const std::vector<DebPackage>& packages,
                                                 const std::optional<PackageRelease>& release,
                                                 const endpoints::EndpointSettings& settings);

// Downloads one package to `file`, checks it against its pinned SHA-256 (a difference fails with
// Checksum naming the file, which is then not unpacked), unpacks it below `dest` and deletes `file`.
// Callers hold the install lock: part files that killed downloads to `file` left behind are deleted.
std::expected<void, RuntimeError> fetch_and_unpack(const DebPackage& package, const std::filesystem::path& file,
                                                   const std::filesystem::path& dest);

}  // namespace fennox::runtime::debbundle
