#pragma once
// ops/transfer: a site carried out and in. Export, import (archive checks, manifest, the import's
// journal), and prune of the folders no stored site owns (leftovers). Uses ops/, ops/site and, for
// an imported site's address, ops/change.
//
// Exporting a site: its whole folder, database included, in one zip archive with a manifest on top.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_error.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

struct ExportResult {
    std::filesystem::path dest;         // as given
    std::vector<std::string> warnings;  // of stopping the site for the copy and starting it again
};

// Writes the site folder (without its `run` folder of pid files and sockets) with fennox-site.json
// on top into the zip archive `dest`; the manifest is made from the record the entrance read after
// putting the site right. The site's services are stopped for the copy, so the database
// files are consistent, and a running site is started again afterwards; a failure of that restart is
// a warning, the archive stands. A stop that fails ends the export with the stop's error, and the
// site that was running is started again all the same. The archive is written to a private
// temporary file beside `dest` and renamed into place only when complete; nothing of a failed
// export is left at or beside `dest`.
// Errors: Validation "export: …" for a `dest` inside the site folder, inside fennox's data or config
// folder (its state database, lock, settings, sites, runtimes, certificates, front proxy), or naming
// a folder, refused before anything is written or stopped; Internal for a place that cannot be written and for the zip's own failures.
std::expected<ExportResult, AppError> export_site(AppContext& ctx, const SiteEntry& entry,
                                                  const std::filesystem::path& dest);

}  // namespace fennox::ops
