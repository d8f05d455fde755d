#include "ops/site/delete_site.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "app/names.hpp"
#include "ca/ca_paths.hpp"
#include "ops/app_context.hpp"
#include "ops/log_target.hpp"
#include "ops/site/remove_tree.hpp"
#include "ops/site/service_inputs.hpp"
#include "ops/site/site_access.hpp"
#include "ops/site_entrance.hpp"
#include "services/site_services.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

std::expected<void, AppError> delete_site_folder(const AppContext& ctx, std::string_view name, std::string_view domain) {
    auto site_name = names::SiteName::parse(name);
    // A stored name that breaks the name rule names no folder of ours: there is nothing to remove.
    if (site_name) {
        const fs::path site_dir = ctx.paths.site_dir(*site_name);
        if (!path_is_inside(ctx.paths.sites_dir(), site_dir)) {
            return std::unexpected(AppError::validation(
                fmt::format("{} is not inside the sites directory; refusing to delete it", site_dir.string())));
        }
        if (auto removed = remove_tree(site_dir); !removed) return removed;
    }
    const fs::path cert_dir = ca::site_cert_path(ctx.ca_dir, domain).parent_path();
    if (path_is_inside(ctx.paths.ca_dir(), cert_dir)) {
        if (auto removed = remove_tree(cert_dir); !removed) return removed;
    }
    return {};
}

std::expected<void, AppError> delete_site(AppContext& ctx, std::int64_t id) {
    auto site = ctx.store.get_site(id);
    if (!site) return std::unexpected(store::to_app_error(site.error()));
    if (*site) {
        const Site& record = **site;
        if (auto env = site_runtime_env(ctx, record)) (void)services::stop_site_services(*env, ctx.supervisor);
        if (auto removed = delete_site_folder(ctx, record.name, record.domain); !removed) {
            log::warn(log_target, "site folder not removed", {{"site", record.name}, {"error", removed.error().message()}});
            // The services are down and the folder partly emptied: the record must not go on saying
            // "running". The failure to remove is the error either way.
            if (record.status != SiteStatus::Stopped) {
                (void)ctx.store.update_status(id, SiteStatus::Stopped);
                (void)ensure_front_proxy_logged(ctx);
            }
            return removed;
        }
        // The managed block of the hosts file may keep the site's entries when this fails.
        remove_hosts_entries(ctx, record);
    }
    if (auto deleted = ctx.store.delete_site(id); !deleted) return std::unexpected(store::to_app_error(deleted.error()));
    (void)ensure_front_proxy_logged(ctx);
    log::info(log_target, "site deleted", {{"id", std::to_string(id)}});
    return {};
}

std::expected<void, AppError> delete_site(AppContext& ctx, const SiteEntry& entry) {
    return delete_site(ctx, entry.id());
}

}  // namespace fennox::ops
