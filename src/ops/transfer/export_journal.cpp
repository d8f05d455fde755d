/*
 * Keeps a small JSON record of a running export and uses it to clear up after one that was cut
 * off. Writing, reading and removing go through the shared journal helpers on one path in the site
 * folder. Recovery reads the record, deletes the temporary archive it names, restores the stored
 * running status and then drops the record. A step that returns an error leaves the record in
 * place, so a later call can repeat the work.
 */
#include "ops/transfer/export_journal.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <unistd.h>

#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/change/journal_file.hpp"
#include "ops/log_target.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"
#include "store/store.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kWhat = "export journal";

}  // namespace

fs::path export_journal_path(const fs::path& site_dir) { return site_dir / "export.json"; }

std::expected<void, AppError> write_export_journal(const fs::path& site_dir, const ExportJournal& journal) {
    return write_journal_file(export_journal_path(site_dir),
                              {{"temp", journal.temp.string()}, {"was_running", journal.was_running}}, kWhat);
}

std::expected<std::optional<ExportJournal>, AppError> read_export_journal(const fs::path& site_dir) {
    return read_journal<ExportJournal>(
        export_journal_path(site_dir), kWhat, [](const json& d) -> std::expected<ExportJournal, std::string> {
            ExportJournal journal{fs::path(d.at("temp").get<std::string>()), d.at("was_running").get<bool>()};
            const std::string name = journal.temp.filename().string();
            // The path is later handed to unlink, so its form is checked first:
            // "/backup/.site.zip.x" passes, while "/backup/site.zip", a relative path or one
            // ending in a slash (empty file name) is refused.
            if (!journal.temp.is_absolute() || !name.starts_with('.') || name == "." || name == "..") {
                return std::unexpected(fmt::format("{} is no temporary archive", journal.temp.string()));
            }
            return journal;
        });
}

std::expected<void, AppError> remove_export_journal(const fs::path& site_dir) {
    return remove_journal_file(export_journal_path(site_dir), kWhat);
}

void remove_export_temporary(const fs::path& temp) {
    struct stat st {};
    // lstat does not follow a link, so a symbolic link at this path fails the regular-file test
    // below and stays.
    if (::lstat(temp.c_str(), &st) != 0) return;  // renamed into place, or gone
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    // A zip archive begins with a local file header; one cut short may hold nothing yet.
    if (st.st_size > 0) {
        auto fd = platform::open_cloexec(temp, O_RDONLY | O_NOFOLLOW);
        char magic[4] = {};
        // A file of one to three bytes gives a short read and is left alone, as is one that cannot
        // be opened.
        if (!fd || ::read(fd->get(), magic, sizeof magic) != sizeof magic || std::string_view(magic, 4) != "PK\x03\x04") {
            return;
        }
    }
    // ENOENT means the file went away since the lstat, which is the wanted end and needs no
    // warning.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
        log::warn(log_target, "the temporary archive of an export could not be removed",
                  {{"file", temp.string()}, {"error", platform::os_error_text(errno)}});
    }
}

std::expected<std::optional<std::string>, AppError> recover_export(AppContext& ctx, const Site& site,
                                                                   const fs::path& site_dir) {
    auto read = read_export_journal(site_dir);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::optional<std::string>();
    const ExportJournal& journal = **read;
    remove_export_temporary(journal.temp);
    std::string done = fmt::format("an interrupted export of {} was cleared up", site.name);
    // A site that was stopped before the export stays stopped, and one already recorded as running
    // needs no store write.
    if (journal.was_running && site.status != SiteStatus::Running) {
        // The export stopped the site for the copy; the entrance starts what the record says runs.
        if (auto updated = ctx.store.update_status(site.id, SiteStatus::Running); !updated) {
            return std::unexpected(store::to_app_error(updated.error()));
        }
        done = fmt::format("an interrupted export of {} was cleared up; it runs again", site.name);
    }
    // Removed earlier, the journal would take was_running with it, and a failed status update
    // could not be retried. Repeating the steps above does no harm: a missing archive is skipped.
    if (auto removed = remove_export_journal(site_dir); !removed) return std::unexpected(removed.error());
    return std::optional(std::move(done));
}

}  // namespace fennox::ops
