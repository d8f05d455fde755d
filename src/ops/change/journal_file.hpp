#pragma once
// A site change's journal on disk: a small JSON document in the site folder that says, after a
// crash, how far the change had come. Written through a temporary file and a rename, with the file
// and its folder flushed, so after a crash it is the old document, the new one, or none. Each names
// the process that wrote it, so a reader can tell the change a command is making now from one a
// killed command left.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_error.hpp"
#include "platform/proc_info.hpp"

namespace fennox::ops {

// `doc` with the writer, this process, under "written_by" (its id and start time); the readers of
// each journal pass the key over.
nlohmann::json with_journal_writer(nlohmann::json doc);

// The process that wrote the journal at `file`; none when there is no such journal, it cannot be
// read, or it comes from a fennox that did not name its writer.
std::optional<platform::ProcessMark> journal_writer(const std::filesystem::path& file);

// Writes `doc` with_journal_writer.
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

// The journal at `file` as `parse` reads it from the document, none when the file does not exist.
// `parse` returns the journal or the reason it cannot be one; the JSON library's errors of a
// missing key or a wrong type count as such a reason. Error: the reading's, or Internal "the
// {what} {path} cannot be used: {reason}".
template <class Journal, class Parse>
std::expected<std::optional<Journal>, AppError> read_journal(const std::filesystem::path& file, std::string_view what,
                                                             Parse parse) {
    auto doc = read_journal_file(file, what);
    if (!doc) return std::unexpected(doc.error());
    if (!*doc) return std::optional<Journal>();
    std::expected<Journal, std::string> journal = std::unexpected(std::string());
    try {
        journal = parse(std::as_const(**doc));
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(journal_unusable(file, what, e.what()));
    }
    if (!journal) return std::unexpected(journal_unusable(file, what, journal.error()));
    return std::optional<Journal>(std::move(*journal));
}

}  // namespace fennox::ops
