/*
 * Keeps an import's old address as a small JSON document in the site folder and reads it back.
 * Writing, reading and removing all take the folder and get the file's place from one path helper,
 * so they agree on it, and leave the file work to the shared journal helpers. The domain is
 * checked on reading, not on writing.
 */
#include "ops/transfer/import_journal.hpp"

#include "app/names.hpp"
#include "ops/change/journal_file.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kWhat = "import journal";

}  // namespace

std::string ImportJournal::from_url() const {
    if (!from_domain) return {};
    return (from_https ? "https://" : "http://") + *from_domain;
}

fs::path import_journal_path(const fs::path& site_dir) { return site_dir / "import.json"; }

std::expected<void, AppError> write_import_journal(const fs::path& site_dir, const ImportJournal& journal) {
    // The null keeps the key present when there is no domain: the reader looks it up with at(),
    // which throws on a missing key.
    json doc = {{"from_domain", nullptr}, {"from_https", journal.from_https}};
    if (journal.from_domain) doc["from_domain"] = *journal.from_domain;
    return write_journal_file(import_journal_path(site_dir), doc, kWhat);
}

std::expected<std::optional<ImportJournal>, AppError> read_import_journal(const fs::path& site_dir) {
    return read_journal<ImportJournal>(
        import_journal_path(site_dir), kWhat, [](const json& d) -> std::expected<ImportJournal, std::string> {
            ImportJournal journal;
            if (!d.at("from_domain").is_null()) journal.from_domain = d.at("from_domain").get<std::string>();
            journal.from_https = d.at("from_https").get<bool>();
            // The domain goes into WP-CLI's search and replace.
            if (journal.from_domain) {
                if (auto ok = names::check_domain(*journal.from_domain); !ok) return std::unexpected(ok.error());
            }
            return journal;
        });
}

std::expected<void, AppError> remove_import_journal(const fs::path& site_dir) {
    return remove_journal_file(import_journal_path(site_dir), kWhat);
}

}  // namespace fennox::ops
