/*
 * Turns a DomainMoveJournal into a JSON object in the site folder and back, leaving the file work
 * to the shared journal helpers. Writer and reader both take the spelling of a stage from
 * stage_text, so the two cannot drift apart. The writer stores what it is given; the reader checks
 * the stage, both domains and the dump path before a recovery can act on them.
 */
#include "ops/change/domain_journal.hpp"

#include <fmt/format.h>

#include "app/names.hpp"
#include "ops/change/journal_file.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kWhat = "domain move journal";

// Any stage but RollingBack is written as "moving", so a new enumerator needs its own text here
// and its own branch in the reader, or it would come back as Moving.
std::string_view stage_text(DomainMoveJournal::Stage stage) {
    return stage == DomainMoveJournal::Stage::RollingBack ? "rolling-back" : "moving";
}

}  // namespace

fs::path domain_journal_path(const fs::path& site_dir) { return site_dir / "domain-move.json"; }

std::expected<void, AppError> write_domain_journal(const fs::path& site_dir, const DomainMoveJournal& journal) {
    json doc = {{"from", journal.from},         {"to", journal.to},
                {"from_url", journal.from_url}, {"dump", journal.dump},
                {"was_running", journal.was_running}, {"stage", stage_text(journal.stage)}};
    return write_journal_file(domain_journal_path(site_dir), doc, kWhat);
}

std::expected<std::optional<DomainMoveJournal>, AppError> read_domain_journal(const fs::path& site_dir) {
    return read_journal<DomainMoveJournal>(
        domain_journal_path(site_dir), kWhat, [](const json& d) -> std::expected<DomainMoveJournal, std::string> {
            DomainMoveJournal journal;
            // at() and get() throw on a missing key or a wrong type, so all six keys are required,
            // was_running included.
            journal.from = d.at("from").get<std::string>();
            journal.to = d.at("to").get<std::string>();
            journal.from_url = d.at("from_url").get<std::string>();
            journal.dump = d.at("dump").get<std::string>();
            journal.was_running = d.at("was_running").get<bool>();
            const auto stage = d.at("stage").get<std::string>();
            if (stage == stage_text(DomainMoveJournal::Stage::RollingBack)) {
                journal.stage = DomainMoveJournal::Stage::RollingBack;
            } else if (stage == stage_text(DomainMoveJournal::Stage::Moving)) {
                journal.stage = DomainMoveJournal::Stage::Moving;
            } else {
                return std::unexpected(fmt::format("unknown stage \"{}\"", stage));
            }
            // Both domains go into the record and the configuration again, the dump path is opened.
            // The site's former domain may be one stored before address-like names were refused.
            for (const auto* domain : {&journal.from, &journal.to}) {
                if (auto ok = names::check_recorded_domain(*domain); !ok) return std::unexpected(ok.error());
            }
            // An empty dump passes, since a move stopped before its dump has none. Otherwise the
            // text must match exactly: "db-export/../other.sql" is refused although it begins in
            // the right folder.
            if (!journal.dump.empty() && journal.dump != domain_move_dump) {
                return std::unexpected(fmt::format("unexpected dump \"{}\"", journal.dump));
            }
            return journal;
        });
}

std::expected<void, AppError> remove_domain_journal(const fs::path& site_dir) {
    return remove_journal_file(domain_journal_path(site_dir), kWhat);
}

}  // namespace fennox::ops
