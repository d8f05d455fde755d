#pragma once
// The journal of an import: "import.json", written into the unpacked folder before it becomes the
// site folder and removed once WordPress follows the new site's address. From the moment the
// record exists until then, the site's database host, certificate and WordPress's address may
// still be the archive's; the way out is forward (see recover_import).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app_error.hpp"

namespace fennox::ops {

struct ImportJournal {
    // The address of the site the archive was exported from (its manifest's domain and HTTPS
    // flag), which WordPress's content still names; absent for an archive without a manifest.
    std::optional<std::string> from_domain;
    bool from_https = false;

    // "{scheme}://{from_domain}", empty without one.
    std::string from_url() const;

    friend bool operator==(const ImportJournal&, const ImportJournal&) = default;
};

// site_dir/import.json
std::filesystem::path import_journal_path(const std::filesystem::path& site_dir);

std::expected<void, AppError> write_import_journal(const std::filesystem::path& site_dir, const ImportJournal& journal);

// None when there is no journal; Internal when it cannot be used (a domain that fails the domain rule).
std::expected<std::optional<ImportJournal>, AppError> read_import_journal(const std::filesystem::path& site_dir);

std::expected<void, AppError> remove_import_journal(const std::filesystem::path& site_dir);

}  // namespace fennox::ops
