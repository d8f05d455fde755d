/*
 * Builds the site list from the stored records, giving each view the status measured during the
 * call instead of the stored one. The folder warning takes the views the listing produced and
 * reads the disk only when there are none, so it is called after a listing that succeeded.
 */
#include "ops/site/list_sites.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "ops/app_context.hpp"
#include "ops/site/status_now.hpp"

namespace fennox::ops {

std::expected<std::vector<SiteView>, AppError> list_site_views(AppContext& ctx) {
    auto sites = ctx.store.list_sites();
    if (!sites) return std::unexpected(store::to_app_error(sites.error()));
    std::vector<SiteView> views;
    views.reserve(sites->size());
    // Each record is copied, so the fresh status goes into the view through the copy and the
    // stored row keeps its old one.
    for (Site site : *sites) {
        SiteNow now = site_now(ctx, site);
        site.status = now.status;
        views.push_back(site_view_with_wp_version(ctx, site));
        if (now.warning) views.back().warnings.push_back(std::move(*now.warning));
    }
    return views;
}

std::optional<std::string> unknown_site_folders_warning(const AppContext& ctx, const std::vector<SiteView>& views) {
    if (!views.empty()) return std::nullopt;
    namespace fs = std::filesystem;
    std::size_t count = 0;
    std::error_code ec;
    // A missing or unreadable sites folder sets `ec` before the first step, so the count stays 0
    // and no warning comes out.
    for (fs::directory_iterator it(ctx.paths.sites_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, so an entry that cannot be examined is passed over without ending
        // the walk.
        std::error_code entry_ec;
        // Links are never followed: a folder that is a link is no site of this data folder.
        if (fs::is_directory(fs::symlink_status(it->path(), entry_ec)) &&
            fs::is_directory(fs::symlink_status(it->path() / "db", entry_ec))) {
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    return fmt::format(
        "the state database {} holds no site, yet {} with a database in {}: if the database was emptied, lost or "
        "replaced, these are sites fennox no longer lists, and their services may still run",
        ctx.paths.db_file().string(),
        count == 1 ? "there is a site folder" : fmt::format("there are {} site folders", count),
        ctx.paths.sites_dir().string());
}

}  // namespace fennox::ops
