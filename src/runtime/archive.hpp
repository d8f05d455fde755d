#pragma once
// Unpacking zip, gzip tar and xz tar archives, and packing a folder into a zip archive.
//
// Every entry is written below the destination by our own writer, relative to a directory descriptor:
// no entry escapes the destination by name, through a link written earlier, or by a link or hard
// link that points out of it. Device nodes, fifos and sockets are skipped, and modes lose their
// set-user, set-group and sticky bits. The destination itself is created by the first entry that
// writes anything.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/runtime_error.hpp"

namespace fennox::runtime {

// What happens to entries whose names do not begin with the strip prefix.
enum class OutsidePrefix {
    Keep,  // written under their full names
    Skip,  // left out: only the subtree below the prefix is unpacked
};

// Entry names beginning with `strip_prefix` (such as "nginx-1.30.2/") lose it. Names ending in "/"
// or "\" are folders; files get default attributes; link entries are written as files holding the
// link text. An unsafe name fails with Other "unsafe archive path rejected: {name}".
std::expected<void, RuntimeError> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                              std::optional<std::string_view> strip_prefix = std::nullopt,
                                              OutsidePrefix outside = OutsidePrefix::Keep);

// extract_zip of a whole archive with a ceiling: a file whose data passes the size its entry
// declares, or files whose data passes `max_total_bytes` in all, fail the extraction with Other (what
// was written so far stays).
std::expected<void, RuntimeError> extract_zip_limited(const std::filesystem::path& archive,
                                                      const std::filesystem::path& dest,
                                                      std::uint64_t max_total_bytes);

// Folders, files, symbolic and hard links; modes (without 07000) and modification times restored;
// ownership not. A link that leads out of the destination, judged from where it really lands (after
// the links on the way there), fails as an unsafe name does. A failed extraction removes every link
// it wrote, so that none that only leads out together with another stays behind; files stay.
std::expected<void, RuntimeError> extract_tar_gz(const std::filesystem::path& archive,
                                                 const std::filesystem::path& dest,
                                                 std::optional<std::string_view> strip_prefix = std::nullopt,
                                                 OutsidePrefix outside = OutsidePrefix::Keep);
std::expected<void, RuntimeError> extract_tar_xz(const std::filesystem::path& archive,
                                                 const std::filesystem::path& dest,
                                                 std::optional<std::string_view> strip_prefix = std::nullopt);

// Writes every folder and file below `source` into a new zip file at `dest` (parents created):
// Deflate, one time stamp for all entries, files 0644 and folders 0755, names relative to `source`
// with "/", a folder's entry before its contents. Links to folders are followed only when they stay
// inside `source` and do not lead back to a folder already being walked; links to files outside
// `source` are left out, and so is `dest` itself when it lies inside `source`. The zip file itself is
// private to its owner (0600) from the start.
std::expected<void, RuntimeError> zip_dir(const std::filesystem::path& source, const std::filesystem::path& dest);

struct ZipDirOptions {
    // Top-level names of `source` left out of the archive.
    std::vector<std::string> skip;
    // Files written first, at the top of the archive, from memory: name and content. A top-level
    // entry of `source` with the same name is left out.
    std::vector<std::pair<std::string, std::string>> extra_files;
    // Files (not folders) left out wherever they lie, asked with the name relative to `source` ("/"
    // between folders).
    std::function<bool(const std::string& name)> leave_out;
};

// zip_dir with top-level names left out and files added from memory. The archive is flushed to the
// disk before it is closed.
std::expected<void, RuntimeError> zip_dir(const std::filesystem::path& source, const std::filesystem::path& dest,
                                          const ZipDirOptions& options);

}  // namespace fennox::runtime
