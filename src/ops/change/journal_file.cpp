/*
 * Keeps a change's journal as a JSON file on disk: writing, reading, removing it and naming its
 * writer. write_journal_file puts the mark of the running process into the document through
 * with_journal_writer, and journal_writer gets it back through read_journal_file. A missing file
 * and an unusable one stay apart: the first is an empty optional, the second an error, so a caller
 * can tell "no change pending" from "cannot know". The `what` arguments serve only the error
 * texts.
 */
#include "ops/change/journal_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWriterKey = "written_by";

}  // namespace

nlohmann::json with_journal_writer(nlohmann::json doc) {
    // Without a mark of its own process the document goes out unmarked rather than failing the
    // write; journal_writer then finds no writer in it.
    if (auto mark = platform::own_process_mark()) {
        doc[kWriterKey] = {{"pid", mark->pid}, {"started", mark->started}};
    }
    return doc;
}

std::optional<platform::ProcessMark> journal_writer(const fs::path& file) {
    auto doc = read_journal_file(file, "journal");
    // A read error and a missing file both end as none here, so a caller that must tell them apart
    // needs read_journal_file.
    if (!doc || !*doc || !(*doc)->is_object()) return std::nullopt;
    auto writer = (*doc)->find(kWriterKey);
    if (writer == (*doc)->end()) return std::nullopt;
    // at() throws on a missing key and get() on a wrong type; either way the writer counts as
    // unknown.
    try {
        return platform::ProcessMark{writer->at("pid").get<std::uint32_t>(), writer->at("started").get<std::uint64_t>()};
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::expected<void, AppError> write_journal_file(const fs::path& file, const nlohmann::json& doc, std::string_view what) {
    int err = platform::write_file_atomic(file, with_journal_writer(doc).dump(2) + "\n", 0600,
                                          platform::ReplaceMode::Replace);
    // The rename is only sure to outlast a crash once the folder is flushed too. It is skipped
    // after a failed write, so `err` keeps the first cause.
    if (err == 0) err = platform::sync_dir(file.parent_path());
    if (err != 0) {
        return std::unexpected(AppError::internal(
            fmt::format("could not write the {} {}: {}", what, file.string(), platform::os_error_text(err))));
    }
    return {};
}

std::expected<std::optional<nlohmann::json>, AppError> read_journal_file(const fs::path& file, std::string_view what) {
    auto text = platform::read_file(file);
    if (!text) {
        if (text.error() == ENOENT) return std::optional<nlohmann::json>();
        return std::unexpected(journal_unusable(file, what, platform::os_error_text(text.error())));
    }
    try {
        return std::optional(nlohmann::json::parse(*text));
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(journal_unusable(file, what, e.what()));
    }
}

std::expected<void, AppError> remove_journal_file(const fs::path& file, std::string_view what) {
    std::error_code ec;
    // Removing a missing file sets no error, so a repeated removal succeeds and still flushes the
    // folder.
    fs::remove(file, ec);
    int err = ec ? ec.value() : platform::sync_dir(file.parent_path());
    if (err != 0) {
        return std::unexpected(AppError::internal(
            fmt::format("could not remove the {} {}: {}", what, file.string(), platform::os_error_text(err))));
    }
    return {};
}

AppError journal_unusable(const fs::path& file, std::string_view what, std::string_view reason) {
    return AppError::internal(fmt::format("the {} {} cannot be used: {}", what, file.string(), reason));
}

}  // namespace fennox::ops
