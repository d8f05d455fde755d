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
    const fs::path file = https_journal_path(site_dir);
    auto doc = read_journal_file(file, kWhat);
    if (!doc) return std::unexpected(doc.error());
    if (!*doc) return std::optional<HttpsChangeJournal>();
    try {
        return std::optional(HttpsChangeJournal{(*doc)->at("on").get<bool>(), (*doc)->at("was_running").get<bool>()});
    } catch (const json::exception& e) {
        return std::unexpected(journal_unusable(file, kWhat, e.what()));
    }
}

std::expected<void, AppError> remove_https_journal(const fs::path& site_dir) {
    return remove_journal_file(https_journal_path(site_dir), kWhat);
}

}  // namespace fennox::ops
