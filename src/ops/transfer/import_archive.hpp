#pragma once
// What an import learns from an archive before it writes anything, and the unpacking into a staging
// folder that becomes the site folder only once it is complete.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "app/app_error.hpp"
#include "ops/transfer/site_manifest.hpp"

namespace fennox::ops {

// The most a manifest may hold; an export writes a few hundred bytes.
inline constexpr std::size_t site_manifest_max_bytes = 64 * 1024;

struct ImportArchive {
    // Absent for an archive of a site folder without one: the new site then gets the defaults.
    std::optional<SiteManifest> manifest;
    // What the files declare they unpack to, in all.
    std::uint64_t unpacked_bytes = 0;
};

// Reads the archive's list of entries and its manifest, writing nothing. UserPath "import: cannot
// read {zip}: {reason}" when the file cannot be opened. Validation "import: …" when the file is not
// a readable zip archive; when an entry's name is absolute or leads out of the site
// folder; when an entry is a link or anything but a file or folder; when a file does not declare its
// size; when the archive is not a site export (neither a fennox-site.json nor an `app` folder at its
// top); and when its manifest does not read as one or a value breaks the name rule.
std::expected<ImportArchive, AppError> inspect_import_archive(const std::filesystem::path& zip);

// Unpacks the archive into a new private folder in `parent` (named ".import-{slug}-…", so that an
// interrupted import shows as a leftover) and drops what must not travel: the manifest, the `run`
// folder of pid files and sockets, and the journals and set-aside folders of changes (see
// change_journals and set_aside_folders). The files may hold no more than
// `archive.unpacked_bytes`, and that much (with room to spare) must be free on the folder's file
// system. On failure the staging folder is removed again. Returns the staging folder.
std::expected<std::filesystem::path, AppError> unpack_to_staging(const std::filesystem::path& zip,
                                                                 const ImportArchive& archive,
                                                                 const std::filesystem::path& parent,
                                                                 std::string_view slug);

}  // namespace fennox::ops
