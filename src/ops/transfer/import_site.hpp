#pragma once
// Importing a site from an exported archive under a new name, with its own domain, ports and
// certificate.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.hpp"
#include "ops/site_view.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// Makes the site `{slug}` at `{slug}.local` from the archive and starts it. Before anything is
// written: the name's slug, the domain and name free, no folder of that name in the way, and the
// archive read and checked (inspect_import_archive). Then the archive is unpacked into a staging
// folder that becomes the site folder only when complete, the record is stored, the certificate
// issued (a failure of either removes what the import made), wp-config.php pointed at the new
// database port, the site started, and WordPress moved to the new address: with a manifest, the old
// address is replaced wherever WordPress recorded it (apply_site_url_change); without one, the URL
// defines or else the home and site URL options are set. Steps after the certificate only add
// warnings: "wp-config.php still names the old database port: {}", "imported, but it did not start:
// {}" (the address step is then skipped), and those of the address step. The view carries them,
// and, for a site that started, where it answers when its domain does not lead to it
// (local_address_unless_served).
// An error after the site was stored (the URL defines cannot be rewritten, the record cannot be read
// again) deletes the new site again, so that a failed import leaves neither folder nor record. From
// before the unpacked folder becomes the site folder until WordPress follows the new address, the
// folder holds the import's journal (import_journal.hpp): an import that was killed or interrupted
// after its record was stored, or whose site did not start, is finished by recover_import.
// Errors: Validation "invalid site name" and the archive's "import: …" refusals, Conflict "domain {}
// already exists" or "a site named {} already exists (at {})", PortBusy, Internal, Tls.
std::expected<SiteView, AppError> import_site(AppContext& ctx, const std::filesystem::path& zip, std::string_view name);

// The end of an import that did not get that far, for the entrance: none without a journal. The
// certificate issued when it is missing, wp-config.php pointed at the site's database port, the
// status "running" (an import ends with its site started; the entrance starts it), the runtimes and
// the database brought up, and WordPress moved to the new address as the import does. Without a
// database only the URL defines follow and the text says that WordPress may still name the old
// address. Returns what was done, with the warnings of those steps, as one text.
std::expected<std::optional<std::string>, AppError> recover_import(AppContext& ctx, const Site& site,
                                                                   const std::filesystem::path& site_dir);

}  // namespace fennox::ops
