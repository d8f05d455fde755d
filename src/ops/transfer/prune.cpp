/*
 * Deletes the leftovers that may go and returns the whole list as scanned. The stored sites are
 * read once, so the scan and the check for an empty store judge the same state. Each folder then
 * passes the in-use check and the location check before it is removed, and the first refusal or
 * failure ends the run.
 */
#include "ops/transfer/prune.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/log_target.hpp"
#include "ops/site/remove_tree.hpp"

namespace fennox::ops {

namespace {

// Expects at least one entry: one reads "there is a site folder", three read "there are 3 site
// folders".
AppError unclaimed_refusal(const AppContext& ctx, const std::vector<const Leftover*>& unclaimed) {
    std::vector<std::string> paths;
    for (const auto* leftover : unclaimed) paths.push_back(leftover->path);
    return AppError::validation(fmt::format(
        "the store holds no site, yet {} with a database: {}. If the state database ({}) was lost or replaced, "
        "these are your sites, so nothing was deleted; delete a folder by hand only if it is truly unwanted",
        unclaimed.size() == 1 ? "there is a site folder" : fmt::format("there are {} site folders", unclaimed.size()),
        fmt::join(paths, ", "), ctx.paths.db_file().string()));
}

}  // namespace

std::expected<std::vector<Leftover>, AppError> prune_leftovers(AppContext& ctx) {
    auto sites = ctx.store.list_sites();
    if (!sites) return std::unexpected(store::to_app_error(sites.error()));
    auto leftovers = scan_leftovers(*sites, ctx.paths.sites_dir(), ctx.ca_dir / "sites", ctx.paths.runtimes_dir());
    // Must come before the loop: one such folder stops the whole run, certificate leftovers
    // included, while nothing has been deleted yet.
    if (auto unclaimed = unclaimed_databases(*sites, leftovers); !unclaimed.empty()) {
        return std::unexpected(unclaimed_refusal(ctx, unclaimed));
    }
    for (const auto& leftover : leftovers) {
        // A kept folder stays in the returned list, where its running services tell the caller why
        // it is still there.
        if (leftover.in_use()) {
            log::info(log_target, "leftover kept: services run from it",
                      {{"path", leftover.path}, {"services", services::running_services_text(leftover.running)}});
            continue;
        }
        if (!path_is_inside(ctx.paths.sites_dir(), leftover.folder) && !path_is_inside(ctx.ca_dir, leftover.folder)) {
            return std::unexpected(AppError::validation(
                fmt::format("{} is outside Fennox's data directory; refusing to delete it", leftover.path)));
        }
        // Folders go largest first, and those removed before a failure stay removed. The caller
        // then gets only the error, so the log lines are what names them.
        if (auto removed = remove_tree(leftover.folder); !removed) return std::unexpected(removed.error());
        log::info(log_target, "leftover removed", {{"path", leftover.path}, {"size", std::to_string(leftover.size)}});
    }
    return leftovers;
}

}  // namespace fennox::ops
