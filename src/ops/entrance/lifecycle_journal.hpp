#pragma once
// The journal of a start, a stop or a delete: "lifecycle.json" in the site folder, flushed to disk
// before the first service starts or stops, and removed once the record says what runs (a delete
// removes it last of all the folder holds). A start or stop that is a step of another change (an
// export stops the site for its copy, an import starts its new site) is covered by that change's
// journal and writes none of its own. A kill in between leaves the journal, and the next command
// that names the site puts it right (recover_lifecycle_change): a start is undone and a stop
// finished (what either left running ends, and the record says "stopped"), a delete is finished.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

enum class LifecycleChange { Start, Stop, Delete };

// site_dir/lifecycle.json
std::filesystem::path lifecycle_journal_path(const std::filesystem::path& site_dir);

std::expected<void, AppError> write_lifecycle_journal(const std::filesystem::path& site_dir, LifecycleChange change);

// None when there is no journal; Internal when it cannot be used.
std::expected<std::optional<LifecycleChange>, AppError> read_lifecycle_journal(const std::filesystem::path& site_dir);

std::expected<void, AppError> remove_lifecycle_journal(const std::filesystem::path& site_dir);

// The journal of one start or stop for as long as the object lives: written by begin() unless the
// site folder already records an unfinished change (the one this start or stop is a step of) or is
// not there, and removed by finish() or when the object goes (a removal that fails is logged; the next command then finishes the
// stop or undoes the start, which changes nothing the record does not already say).
class LifecycleJournalScope {
public:
    // Error: the journal's write, Internal.
    static std::expected<LifecycleJournalScope, AppError> begin(const std::filesystem::path& site_dir,
                                                                LifecycleChange change);

    LifecycleJournalScope(LifecycleJournalScope&& other) noexcept : site_dir_(std::move(other.site_dir_)) {
        other.site_dir_.reset();
    }
    LifecycleJournalScope& operator=(LifecycleJournalScope&&) = delete;
    LifecycleJournalScope(const LifecycleJournalScope&) = delete;
    LifecycleJournalScope& operator=(const LifecycleJournalScope&) = delete;
    ~LifecycleJournalScope() { finish(); }

    // Removes the journal now, once the record says what runs.
    void finish();

private:
    explicit LifecycleJournalScope(std::optional<std::filesystem::path> site_dir) : site_dir_(std::move(site_dir)) {}
    // The folder whose journal this scope wrote; none when the change is covered by another's.
    std::optional<std::filesystem::path> site_dir_;
};

// What a delete finished for the entrance says: "an interrupted delete of {name} was finished", then
// "; {warning}" for each of the delete's warnings.
std::string finished_delete_text(std::string_view name, const std::vector<std::string>& warnings);

// The end of a start, stop or delete that a kill left, for the entrance: none without a journal. A
// start or stop: the site's processes end (end_site_processes), the record says "stopped" and the
// front proxy follows. A delete is finished (finish_site_delete); the record is then gone. The
// journal goes last. Returns what was done as a text (with the delete's warnings after it).
std::expected<std::optional<std::string>, AppError> recover_lifecycle_change(AppContext& ctx, const Site& site,
                                                                             const std::filesystem::path& site_dir);

}  // namespace fennox::ops
