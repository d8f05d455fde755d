#pragma once
// The shared loop that turns the entries of a libarchive reader into files below a destination.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime_error.hpp"
#include "runtime/tree_writer.hpp"

struct archive;

namespace fennox::runtime {

struct ArchiveReaderDeleter {
    void operator()(struct archive* a) const;
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveReaderDeleter>;

// The block size archives are read in.
inline constexpr std::size_t archive_read_block = 128 * 1024;

// Opens the zip reader on `fd`, working from the central directory as zip tools do. A null reader
// when the file is a zip archive without entries (only its end record, which the reader does not
// recognise); Other with the reader's text when it is not a readable zip archive.
std::expected<ArchiveReader, RuntimeError> open_zip_reader(int fd);

// How entries are written and how failures are reported.
enum class EntryFlavor {
    Zip,  // folders by a trailing "/", everything else a plain file with default attributes
    Tar,  // folders, files, links, modes and times; any unsafe entry fails the extraction
    Deb,  // as Tar, but entries that cannot be written (or would lead out) are passed over
};

struct EntryRules {
    EntryFlavor flavor;
    std::optional<std::string_view> strip_prefix;
    std::string package;  // Deb: the package as shown in messages
    // Entries (and hard-link sources) whose names do not begin with the strip prefix are left out.
    bool only_prefixed = false;
    // When set, the extraction fails once the files' data passes this many bytes in all.
    std::optional<std::uint64_t> max_total_bytes = std::nullopt;
};

// Reads every entry of the opened reader `a` and writes it through `writer`.
std::expected<void, RuntimeError> write_entries(struct archive* a, TreeWriter& writer, const EntryRules& rules);

}  // namespace fennox::runtime
