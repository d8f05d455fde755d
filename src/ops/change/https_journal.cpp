/*
 * Keeps the two flags of an HTTPS change as a JSON object in the site folder, through the same
 * helpers as the domain move's journal. Both are plain booleans, so reading checks only their
 * presence and type.
 */
#include "ops/change/https_journal.hpp"

#include "ops/change/journal_file.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kWhat = "HTTPS change journal";

}  // namespace

fs::path https_journal_path(const fs::path& site_dir) { return site_dir / "https-change.json"; }

std::expected<void, AppError> write_https_journal(const fs::path& site_dir, const HttpsChangeJournal& journal) {
    return write_journal_file(https_journal_path(site_dir), {{"on", journal.on}, {"was_running", journal.was_running}},
                              kWhat);
}

std::expected<std::optional<HttpsChangeJournal>, AppError> read_https_journal(const fs::path& site_dir) {
    return read_journal<HttpsChangeJournal>(
        https_journal_path(site_dir), kWhat, [](const json& d) -> std::expected<HttpsChangeJournal, std::string> {
            // Filled by position: the order must follow the members of HttpsChangeJournal, as two
            // swapped booleans would still compile.
            return HttpsChangeJournal{d.at("on").get<bool>(), d.at("was_running").get<bool>()};
        });
}

std::expected<void, AppError> remove_https_journal(const fs::path& site_dir) {
    return remove_journal_file(https_journal_path(site_dir), kWhat);
}

}  // namespace fennox::ops
