#pragma once
// Importing a site from an exported archive under a new name, with its own domain, ports and
// certificate.
#include <expected>
#include <filesystem>
#include <string_view>

#include "app/app_error.hpp"
#include "ops/site_view.hpp"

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
// {}" (the address step is then skipped), and those of the address step. The view carries them.
// An error after the site was stored (the URL defines cannot be rewritten, the record cannot be read
// again) deletes the new site again, so that a failed import leaves neither folder nor record.
// Errors: Validation "invalid site name" and the archive's "import: …" refusals, Conflict "domain {}
// already exists" or "site {} already exists", PortBusy, Internal, Tls.
std::expected<SiteView, AppError> import_site(AppContext& ctx, const std::filesystem::path& zip, std::string_view name);

}  // namespace fennox::ops
