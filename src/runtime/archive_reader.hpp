#pragma once
// The shared loop that turns the entries of a libarchive reader into files below a destination.
#include <expected>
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
};

// Reads every entry of the opened reader `a` and writes it through `writer`.
std::expected<void, RuntimeError> write_entries(struct archive* a, TreeWriter& writer, const EntryRules& rules);

}  // namespace fennox::runtime
