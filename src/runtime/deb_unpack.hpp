#pragma once
#include <expected>
#include <filesystem>

#include "runtime/runtime_error.hpp"

namespace fennox::runtime::debbundle {

// Writes the file tree of a Debian package (its data.tar.gz, .xz or .zst member) below `dest`.
// Entries that cannot be written, and links that would lead out of `dest`, are passed over. Links are
// judged where they really land; at the end every link in `dest` is followed again (one written by
// an earlier package may lead out once this one's are there) and those that lead out are removed.
// A failed unpack removes the links it wrote; the files stay.
// Errors: Io (unreadable file, damaged stream); Other "{package}: no data.tar member",
// "{package}: unsupported data compression '{member}'", "unsafe path in {package}: {entry}".
std::expected<void, RuntimeError> unpack_deb(const std::filesystem::path& package, const std::filesystem::path& dest);

}  // namespace fennox::runtime::debbundle
