#pragma once
// The journal of an export: "export.json" in the site folder, flushed to disk once the private
// temporary archive beside the destination exists and before the site's services stop for the copy,
// and removed once the site runs again as it did and the temporary file is renamed or gone. A kill
// in between leaves the site stopped and a partial archive behind; the next command puts both right
// (recover_export).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app_error.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

struct ExportJournal {
    // The temporary archive beside the destination (absolute).
    std::filesystem::path temp;
    // Whether the site's stored status was running when the export began.
    bool was_running = false;

    friend bool operator==(const ExportJournal&, const ExportJournal&) = default;
};

// site_dir/export.json
std::filesystem::path export_journal_path(const std::filesystem::path& site_dir);

std::expected<void, AppError> write_export_journal(const std::filesystem::path& site_dir, const ExportJournal& journal);

// None when there is no journal; Internal when it cannot be used (a temporary path that is not
// absolute or whose file name does not begin with ".").
std::expected<std::optional<ExportJournal>, AppError> read_export_journal(const std::filesystem::path& site_dir);

std::expected<void, AppError> remove_export_journal(const std::filesystem::path& site_dir);

// Removes the temporary archive when it is still there as a regular file of ours holding a zip (or
// nothing yet): the journal names only a file the export made. Never fails; a removal that fails
// is logged.
void remove_export_temporary(const std::filesystem::path& temp);

// The end of an export that a kill left, for the entrance: none without a journal. Otherwise the
// temporary archive is removed and a site that was running before is recorded as running again,
// so the entrance starts it; the journal goes last. Returns what was done as a text.
std::expected<std::optional<std::string>, AppError> recover_export(AppContext& ctx, const Site& site,
                                                                   const std::filesystem::path& site_dir);

}  // namespace fennox::ops
