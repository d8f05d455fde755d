/*
 * Saves, loads and deletes the JSON journal of a WordPress version switch, one file at a fixed
 * place in the site folder. Loading passes the parsed text through from_json, which gives nothing
 * for a missing required key, a wrong type or an unacceptable name, and the reader turns that into
 * an error. Callers therefore meet three outcomes: no file, a fully checked journal, or an error.
 * Both writing and deleting end with a flush of the folder, so that the change survives a crash
 * before the caller takes its next step.
 */
#include "ops/change/wordpress_switch_journal.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/names.hpp"
#include "ops/change/journal_file.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"
#include "provision/core_backup.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

AppError io_error(std::string_view what, const fs::path& path, int errnum) {
    return AppError::internal(fmt::format("{} {}: {}", what, path.string(), platform::os_error_text(errnum)));
}

// The name is later joined to the backups folder, so it must stay a single entry there. "d.sql"
// passes with five characters; ".sql" alone is too short, and "../../etc.sql" fails on its leading
// dot as well as its slash. A NUL would cut the name short in system calls.
bool plain_dump_name(const std::string& name) {
    return name.size() > 4 && name.ends_with(".sql") && name.front() != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<WordPressSwitchJournal> from_json(const json& doc) {
    if (!doc.is_object()) return std::nullopt;
    WordPressSwitchJournal journal;
    try {
        // at() throws when the key is missing and get() when the type is wrong; both end in the
        // catch below.
        journal.from_version = doc.at("from").get<std::string>();
        journal.to_version = doc.at("to").get<std::string>();
        journal.dump_name = doc.at("dump").get<std::string>();
        journal.core_entries = doc.at("core").get<std::vector<std::string>>();
        journal.database_touched = doc.at("database_touched").get<bool>();
        // Absent from journals written before they were kept.
        journal.was_running = doc.value("was_running", true);
        // The default stands in only for an absent key: a value that is present but not a boolean
        // still throws and refuses the journal.
        journal.rolling_back = doc.value("rolling_back", false);
    } catch (const json::exception&) {
        return std::nullopt;
    }
    if (!names::check_version(journal.from_version) || !names::check_version(journal.to_version) ||
        !plain_dump_name(journal.dump_name)) {
        return std::nullopt;
    }
    // One bad entry refuses the whole journal, since a restore from a shortened list would leave
    // the core half old and half new.
    for (const auto& name : journal.core_entries) {
        if (!provision::is_core_entry_name(name)) return std::nullopt;
    }
    return journal;
}

}  // namespace

fs::path wordpress_switch_journal_path(const fs::path& site_dir) { return site_dir / "wordpress-switch.json"; }
fs::path wordpress_switch_backup_dir(const fs::path& site_dir) { return site_dir / "wordpress-switch"; }
fs::path site_backups_dir(const fs::path& site_dir) { return site_dir / "backups"; }

std::expected<void, AppError> write_wordpress_switch_journal(const fs::path& site_dir,
                                                             const WordPressSwitchJournal& journal) {
    // The keys must match those from_json reads. A key added later needs a default there, or
    // journals already on disk become unreadable.
    const json doc = with_journal_writer({{"from", journal.from_version},
                                          {"to", journal.to_version},
                                          {"dump", journal.dump_name},
                                          {"core", journal.core_entries},
                                          {"database_touched", journal.database_touched},
                                          {"was_running", journal.was_running},
                                          {"rolling_back", journal.rolling_back}});
    const fs::path path = wordpress_switch_journal_path(site_dir);
    // write_file_atomic flushes the file before the rename; the folder is flushed after it.
    if (int err = platform::write_file_atomic(path, doc.dump(2) + "\n", 0600, platform::ReplaceMode::Replace);
        err != 0) {
        return std::unexpected(io_error("writing", path, err));
    }
    // When only this flush fails, the caller gets an error although the new journal is already in
    // place.
    if (int err = platform::sync_dir(site_dir); err != 0) return std::unexpected(io_error("flushing", site_dir, err));
    return {};
}

std::expected<std::optional<WordPressSwitchJournal>, AppError> read_wordpress_switch_journal(const fs::path& site_dir) {
    const fs::path path = wordpress_switch_journal_path(site_dir);
    auto text = platform::read_file(path);
    if (!text) {
        // Only a missing file means there is no journal. Taking, say, a permission error for that
        // would let recovery delete the copy of the old core while a switch is still unfinished.
        if (text.error() == ENOENT) return std::optional<WordPressSwitchJournal>{};
        return std::unexpected(io_error("reading", path, text.error()));
    }
    // With exceptions turned off, broken text parses to a discarded value, which is not an object,
    // so from_json refuses it like any other bad content.
    auto journal = from_json(json::parse(*text, nullptr, false));
    if (!journal) {
        return std::unexpected(AppError::internal(fmt::format(
            "{} records an unfinished WordPress switch but cannot be read; the copy of the old core is in {} and the "
            "database dump in {}",
            path.string(), wordpress_switch_backup_dir(site_dir).string(), site_backups_dir(site_dir).string())));
    }
    return journal;
}

std::expected<void, AppError> remove_wordpress_switch_journal(const fs::path& site_dir) {
    const fs::path path = wordpress_switch_journal_path(site_dir);
    std::error_code ec;
    // A file that does not exist sets no error here, so a repeated removal goes on to the flush
    // and succeeds.
    fs::remove(path, ec);
    if (ec) return std::unexpected(io_error("removing", path, ec.value()));
    if (int err = platform::sync_dir(site_dir); err != 0) return std::unexpected(io_error("flushing", site_dir, err));
    return {};
}

}  // namespace fennox::ops
