#include "ops/site/delete_site.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "app/names.hpp"
#include "ca/ca_paths.hpp"
#include "ops/app_context.hpp"
#include "ops/entrance/lifecycle_journal.hpp"
#include "ops/entrance/site_entry.hpp"
#include "ops/log_target.hpp"
#include "ops/site/remove_tree.hpp"
#include "ops/site/service_inputs.hpp"
#include "ops/site/site_access.hpp"
#include "ops/site/site_processes.hpp"
#include "platform/os_error.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

// The site folder, checked to lie inside the sites folder; none for a stored name that breaks the
// name rule (it names no folder of ours: there is nothing to remove).
std::expected<std::optional<fs::path>, AppError> checked_site_dir(const AppContext& ctx, std::string_view name) {
    auto site_name = names::SiteName::parse(name);
    if (!site_name) return std::optional<fs::path>();
    fs::path site_dir = ctx.paths.site_dir(*site_name);
    if (!path_is_inside(ctx.paths.sites_dir(), site_dir)) {
        return std::unexpected(AppError::validation(
            fmt::format("{} is not inside the sites directory; refusing to delete it", site_dir.string())));
    }
    return std::optional(std::move(site_dir));
}

std::expected<void, AppError> remove_cert_folder(const AppContext& ctx, std::string_view domain) {
    const fs::path cert_dir = ca::site_cert_path(ctx.ca_dir, domain).parent_path();
    if (!path_is_inside(ctx.paths.ca_dir(), cert_dir)) return {};
    return remove_tree(cert_dir);
}

// Whether the site folder is a folder of its own (not a link, which is removed as a link).
bool real_folder(const fs::path& site_dir) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(site_dir, ec));
}

// Everything in the site folder but the delete's journal, which stays until the rest is gone.
std::expected<void, AppError> empty_site_folder(const fs::path& site_dir) {
    const fs::path journal = lifecycle_journal_path(site_dir);
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(site_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path() != journal) entries.push_back(it->path());
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return std::unexpected(
            AppError::internal(fmt::format("could not remove {}: {}", site_dir.string(), platform::os_error_text(ec))));
    }
    for (const auto& entry : entries) {
        if (auto removed = remove_tree(entry); !removed) return removed;
    }
    return {};
}

// The processes of the site that its services' pid files, this run's jobs and its ports know.
std::vector<services::RunningService> end_processes(AppContext& ctx, const Site& site, const fs::path& site_dir) {
    if (auto env = site_runtime_env(ctx, site)) return end_site_processes(ctx, site, *env);
    return end_site_processes(ctx, site, site_dir);
}

// A delete that stopped before the record went: its services are down, so the record says so.
std::unexpected<AppError> kept_stopped(AppContext& ctx, const Site& site, AppError error) {
    log::warn(log_target, "site not deleted", {{"site", site.name}, {"error", error.message()}});
    if (site.status != SiteStatus::Stopped) {
        (void)ctx.store.update_status(site.id, SiteStatus::Stopped);
        (void)ensure_front_proxy_logged(ctx);
    }
    return std::unexpected(std::move(error));
}

}  // namespace

std::expected<void, AppError> delete_site_folder(const AppContext& ctx, std::string_view name, std::string_view domain) {
    auto site_dir = checked_site_dir(ctx, name);
    if (!site_dir) return std::unexpected(site_dir.error());
    if (*site_dir) {
        if (auto removed = remove_tree(**site_dir); !removed) return removed;
    }
    return remove_cert_folder(ctx, domain);
}

std::expected<DeleteWarnings, AppError> finish_site_delete(AppContext& ctx, const Site& site) {
    auto site_dir = checked_site_dir(ctx, site.name);
    if (!site_dir) return std::unexpected(site_dir.error());
    const fs::path folder = site_dir->value_or(fs::path());

    if (auto left = end_processes(ctx, site, folder); !left.empty()) {
        // Nothing is removed yet: the site stays whole, and nothing is left to finish.
        if (*site_dir) (void)remove_lifecycle_journal(folder);
        return kept_stopped(ctx, site,
                            AppError::service(fmt::format("{} was not deleted: {} of it still run{} and could not be ended",
                                                          site.name, services::running_services_text(left),
                                                          left.size() == 1 ? "s" : "")));
    }
    if (*site_dir && real_folder(folder)) {
        if (auto emptied = empty_site_folder(folder); !emptied) return kept_stopped(ctx, site, emptied.error());
    }
    if (auto removed = remove_cert_folder(ctx, site.domain); !removed) return kept_stopped(ctx, site, removed.error());
    // The managed block of the hosts file may keep the site's entries: the user is told, and what to run.
    DeleteWarnings warnings = remove_hosts_entries(ctx, site);
    if (*site_dir) {
        // The journal goes with the folder; a record left without its folder is deleted by the next
        // `delete`, which is all the entrance lets it do.
        if (auto removed = remove_tree(folder); !removed) return kept_stopped(ctx, site, removed.error());
    }
    if (auto deleted = ctx.store.delete_site(site.id); !deleted) return std::unexpected(store::to_app_error(deleted.error()));
    (void)ensure_front_proxy_logged(ctx);
    log::info(log_target, "site deleted", {{"site", site.name}, {"id", std::to_string(site.id)}});
    return warnings;
}

std::expected<DeleteWarnings, AppError> delete_site(AppContext& ctx, std::int64_t id) {
    auto site = ctx.store.get_site(id);
    if (!site) return std::unexpected(store::to_app_error(site.error()));
    if (!*site) {
        if (auto deleted = ctx.store.delete_site(id); !deleted) {
            return std::unexpected(store::to_app_error(deleted.error()));
        }
        (void)ensure_front_proxy_logged(ctx);
        log::info(log_target, "site deleted", {{"id", std::to_string(id)}});
        return DeleteWarnings{};
    }
    const Site& record = **site;
    auto site_dir = checked_site_dir(ctx, record.name);
    if (!site_dir) return std::unexpected(site_dir.error());
    // Before anything stops: a delete cut short from here on is finished by the next command that
    // names the site. A folder that is gone (moved away by hand) has nothing to record it in; the
    // entrance lets nothing but another delete near such a site.
    if (*site_dir && real_folder(**site_dir)) {
        if (auto journal = write_lifecycle_journal(**site_dir, LifecycleChange::Delete); !journal) {
            return std::unexpected(journal.error());
        }
    }
    return finish_site_delete(ctx, record);
}

std::expected<DeleteWarnings, AppError> delete_site(AppContext& ctx, const SiteEntry& entry) {
    return delete_site(ctx, entry.id());
}

}  // namespace fennox::ops
