/*
 * Keeps the record of a database switch as one JSON document in the site folder, and makes the
 * file and folder names that the switch uses. Writing replaces the whole document, so moving to
 * the next stage is a second write to the same path. Reading rebuilds the record and then holds
 * its names against the same rules that made them, because the undo renames, restores and deletes
 * by those names.
 */
#include "ops/change/db_switch_journal.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "app/names.hpp"
#include "ops/change/journal_file.hpp"
#include "runtime/kinds.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kFileName = "db-switch.json";
constexpr std::string_view kWhat = "database switch journal";

// Writer and reader both take the stage's spelling from here, so the two cannot drift apart.
std::string_view stage_text(DbSwitchJournal::Stage stage) {
    return stage == DbSwitchJournal::Stage::Restored ? "restored" : "set-aside";
}

json target_json(const DbTarget& target) { return {{"engine", target.engine}, {"version", target.version}}; }

// A missing key or a value that is not a string throws, so no half-filled target comes back.
DbTarget target_of(const json& value) {
    return {value.at("engine").get<std::string>(), value.at("version").get<std::string>()};
}

// A name for a path component: the lower-case engine and a version that passed the rule.
std::string name_part(const DbTarget& target) {
    // The fallback keeps a version that breaks the rule out of the path; two such versions of one
    // engine then share a name part.
    std::string version = names::check_version(target.version) ? target.version : "unknown";
    return fmt::format("{}-{}", runtime::dir_name(db_runtime_kind(target.engine)), version);
}

}  // namespace

fs::path db_switch_journal_path(const fs::path& site_dir) { return site_dir / kFileName; }

std::expected<void, AppError> write_db_switch_journal(const fs::path& site_dir, const DbSwitchJournal& journal) {
    json doc = {
        {"from", target_json(journal.from)}, {"to", target_json(journal.to)},
        {"set_aside", journal.set_aside},    {"dump", journal.dump},
        {"was_running", journal.was_running}, {"stage", stage_text(journal.stage)},
    };
    return write_journal_file(db_switch_journal_path(site_dir), doc, kWhat);
}

std::expected<std::optional<DbSwitchJournal>, AppError> read_db_switch_journal(const fs::path& site_dir) {
    return read_journal<DbSwitchJournal>(
        db_switch_journal_path(site_dir), kWhat, [](const json& d) -> std::expected<DbSwitchJournal, std::string> {
            DbSwitchJournal journal;
            journal.from = target_of(d.at("from"));
            journal.to = target_of(d.at("to"));
            journal.set_aside = d.at("set_aside").get<std::string>();
            journal.dump = d.at("dump").get<std::string>();
            journal.was_running = d.at("was_running").get<bool>();
            const auto stage = d.at("stage").get<std::string>();
            if (stage == stage_text(DbSwitchJournal::Stage::Restored)) journal.stage = DbSwitchJournal::Stage::Restored;
            else if (stage == stage_text(DbSwitchJournal::Stage::SetAside)) journal.stage = DbSwitchJournal::Stage::SetAside;
            else return std::unexpected(fmt::format("unknown stage \"{}\"", stage));
            // The name is joined to the site folder and renamed: it must stay a name inside it.
            if (!is_set_aside_name(journal.set_aside)) {
                return std::unexpected(fmt::format("\"{}\" is not a set-aside folder name", journal.set_aside));
            }
            // The dump is removed by the recovery: only the switch's own dump in the site folder may go.
            if (journal.dump != switch_dump_name(journal.from)) {
                return std::unexpected(fmt::format("unexpected dump \"{}\"", journal.dump));
            }
            return journal;
        });
}

std::expected<void, AppError> remove_db_switch_journal(const fs::path& site_dir) {
    return remove_journal_file(db_switch_journal_path(site_dir), kWhat);
}

std::string set_aside_name(const DbTarget& from, std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    // The time has whole seconds, so two calls within one second give the same name; db_switch
    // then puts "-2" before ".bak" when that folder exists.
    return fmt::format("db.{}-{:%Y%m%dT%H%M%SZ}.bak", name_part(from), fmt::gmtime(t));
}

bool is_set_aside_name(std::string_view name) {
    // "db." and ".bak" take 7 characters, so at least one must stand between them: "db.x.bak"
    // passes, while "db.bak", where both share a dot, does not.
    return name.size() > 7 && name.starts_with("db.") && name.ends_with(".bak") &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::vector<std::string> set_aside_folders(const fs::path& site_dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // An error ends the walk unreported, so a site folder that cannot be opened gives an empty
    // list.
    for (fs::directory_iterator it(site_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (is_set_aside_name(name) && it->is_directory(ec)) out.push_back(std::move(name));
    }
    // Directory order is unspecified; by name, the folders of one engine and version come oldest
    // first.
    std::ranges::sort(out);
    return out;
}

// Carries no time, unlike the set-aside name: a later switch from the same engine and version uses
// the same file, and the reader can work the name out from "from" alone.
std::string switch_dump_name(const DbTarget& from) { return fmt::format("db-export/{}.sql", name_part(from)); }

}  // namespace fennox::ops
