#pragma once
#include <expected>
#include <filesystem>

#include "runtime/manifest.hpp"
#include "runtime/runtime_error.hpp"

namespace fennox::runtime::debbundle {

// Downloads one package to `file`, checks it against its pinned SHA-256 (a difference fails with
// Checksum naming the file, which is then not unpacked), unpacks it below `dest` and deletes `file`.
// Callers hold the install lock: part files that killed downloads to `file` left behind are deleted.
std::expected<void, RuntimeError> fetch_and_unpack(const DebPackage& package, const std::filesystem::path& file,
                                                   const std::filesystem::path& dest);

}  // namespace fennox::runtime::debbundle
