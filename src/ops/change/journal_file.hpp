#pragma once
// A site change's journal on disk: a small JSON document in the site folder that says, after a
// crash, how far the change had come. Written through a temporary file and a rename, with the file
// and its folder flushed, so after a crash it is the old document, the new one, or none.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_error.hpp"

namespace fennox::ops {

// Error: Internal "could not write the {what} {path}: {os error}".
std::expected<void, AppError> write_journal_file(const std::filesystem::path& file, const nlohmann::json& doc,
                                                 std::string_view what);

// The document, none when the file does not exist. Unreadable or not JSON: Internal "the {what}
// {path} cannot be used: {reason}" (see journal_unusable).
std::expected<std::optional<nlohmann::json>, AppError> read_journal_file(const std::filesystem::path& file,
                                                                         std::string_view what);

// Removes the file (a missing one is fine) and flushes its folder.
// Error: Internal "could not remove the {what} {path}: {os error}".
std::expected<void, AppError> remove_journal_file(const std::filesystem::path& file, std::string_view what);

// Internal "the {what} {path} cannot be used: {reason}", for content that is no journal.
AppError journal_unusable(const std::filesystem::path& file, std::string_view what, std::string_view reason);

}  // namespace fennox::ops
