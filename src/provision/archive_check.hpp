#pragma once
// Whether a WordPress core archive can be unpacked: every entry and all its data read through
// (compression and zip checksums included) without writing anything.
#include <expected>
#include <filesystem>
#include <string>

namespace fennox::provision {

// A ".zip" path is read as a zip archive, anything else as a gzip-compressed tar archive. The error
// is the reader's reason; an archive without a single entry fails as well.
std::expected<void, std::string> check_archive_reads(const std::filesystem::path& archive);

}  // namespace fennox::provision
