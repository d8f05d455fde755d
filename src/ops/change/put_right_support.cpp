/*
 * Steps that the recoveries of different interrupted changes have in common. Stopping processes
 * and removing dumps are best effort: what fails there is logged and the recovery goes on. Writing
 * the status and issuing a certificate return their errors, so the caller can stop before it drops
 * its journal. The steps can be repeated, which matters when a recovery is itself cut short and
 * runs again.
 */
#include "ops/change/put_right_support.hpp"

#include "ca/ca_paths.hpp"
#include "ca/site_cert.hpp"
#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/log_target.hpp"
#include "ops/site/site_processes.hpp"
#include "platform/os_error.hpp"
#include "services/db_dump.hpp"
#include "services/site_services.hpp"
#include "store/store.hpp"

namespace fennox::ops {

void stop_site_processes(AppContext& ctx, const Site& site, const std::filesystem::path& site_dir) {
    if (const auto left = end_site_processes(ctx, site, site_dir); !left.empty()) {
        log::warn(log_target, "processes of the site survived the end of an unfinished change",
                  {{"site", site.name}, {"processes", services::running_services_text(left)}});
    }
}

std::expected<void, AppError> stop_and_record_stopped(AppContext& ctx, const Site& site,
                                                      const std::filesystem::path& site_dir) {
    // The processes end first, so a kill between the two steps does not leave a record that says
    // stopped over services nobody tried to stop.
    stop_site_processes(ctx, site, site_dir);
    return record_stopped_unless(ctx, site, false);
}

std::expected<void, AppError> record_stopped_unless(AppContext& ctx, const Site& site, bool was_running) {
    // The stored status is left as it is, so a site recorded as running still counts as one to
    // start.
    if (was_running) return {};
    if (auto updated = ctx.store.update_status(site.id, SiteStatus::Stopped); !updated) {
        return std::unexpected(store::to_app_error(updated.error()));
    }
    return {};
}

std::expected<void, AppError> issue_missing_site_cert(AppContext& ctx, std::string_view domain) {
    std::error_code ec;
    // Only the file's presence is checked, not its content. If the check itself fails, exists()
    // gives false and a certificate is issued.
    if (std::filesystem::exists(ca::site_cert_path(ctx.ca_dir, domain), ec)) return {};
    if (auto issued = ca::issue_site_cert(ctx.ca, ctx.ca_dir, domain); !issued) {
        return std::unexpected(ca::to_app_error(issued.error()));
    }
    return {};
}

void remove_change_dump(const std::filesystem::path& site_dir, std::string_view dump, bool partials_only) {
    // An empty name would make `file` the site folder itself.
    if (dump.empty()) return;
    namespace fs = std::filesystem;
    const fs::path file = site_dir / dump;
    std::vector<fs::path> doomed;
    if (!partials_only) doomed.push_back(file);
    // For the dump "backup/site.sql" this is ".site.sql.", looked for in "backup". The prefix ties
    // a partial file to this dump, so those of other dumps stay.
    const std::string partial_start = "." + file.filename().string() + ".";
    std::error_code ec;
    // Paths are collected first and removed afterwards, so the folder does not change while it is
    // being iterated. A folder that cannot be opened sets `ec` and ends the loop at once.
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(partial_start) && services::is_partial_dump_name(name)) doomed.push_back(it->path());
    }
    for (const auto& path : doomed) {
        std::error_code failed;
        // remove() also returns false for a file that is already gone; only a real error is
        // logged.
        if (!fs::remove(path, failed) && failed) {
            log::warn(log_target, "a change's dump could not be removed",
                      {{"file", path.string()}, {"error", platform::os_error_text(failed)}});
        }
    }
}

std::string with_warnings(std::string done, const std::vector<std::string>& warnings) {
    for (const auto& warning : warnings) done += "; " + warning;
    return done;
}

}  // namespace fennox::ops
