/*
 * Finds and ends the processes of one site, from either a full runtime environment or one filled
 * from the stored record. Both forms go to the services functions together with the folders of the
 * other sites, which tell whose process holds a port. What comes back is the list of survivors:
 * the stop functions turn a non-empty list into an error, while the others return the list itself.
 */
#include "ops/site/site_processes.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "ops/log_target.hpp"
#include "ops/site/service_inputs.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

std::vector<fs::path> other_site_folders(AppContext& ctx, const Site& site) {
    std::vector<fs::path> folders;
    auto sites = ctx.store.list_sites();
    if (!sites) return folders;
    for (const auto& other : *sites) {
        // Compared by id. With the site's own folder in the list, its own processes would pass for
        // another site's and be left alone.
        if (other.id == site.id) continue;
        // The recorded path can differ from the folder derived from the name, so both are added;
        // the same folder may then appear twice. A name that does not parse adds only its path.
        if (auto name = names::SiteName::parse(other.name)) folders.push_back(ctx.paths.site_dir(*name));
        if (!other.path.empty()) folders.emplace_back(other.path);
    }
    return folders;
}

std::vector<services::RunningService> end_site_processes(AppContext& ctx, const Site& site,
                                                         const services::SiteRuntimeEnv& env) {
    // Without a folder (a stored name that names none) there are no pid files to read, and a
    // relative "run/…" must never be read from wherever fennox runs.
    if (!env.site_dir.empty()) (void)services::stop_site_services(env, ctx.supervisor);
    // The result of the stop above is dropped because this search, made after it, decides what
    // counts as still running.
    return services::end_site_port_services(env, other_site_folders(ctx, site));
}

namespace {

// What survived a stop of the site's processes, as the error that names it.
std::expected<void, AppError> none_left(const Site& site, const std::vector<services::RunningService>& left) {
    if (left.empty()) return {};
    log::warn(log_target, "site processes survived the stop",
              {{"site", site.name}, {"processes", services::running_services_text(left)}});
    // One survivor gives "still runs", two or more give "still run".
    return std::unexpected(AppError::service(fmt::format("{} could not be stopped: {} still run{}", site.name,
                                                         services::running_services_text(left),
                                                         left.size() == 1 ? "s" : "")));
}

}  // namespace

std::expected<void, AppError> stop_site_everywhere(AppContext& ctx, const Site& site,
                                                   const services::SiteRuntimeEnv& env) {
    return none_left(site, end_site_processes(ctx, site, env));
}

std::expected<void, AppError> stop_site_front_everywhere(AppContext& ctx, const Site& site,
                                                         const services::SiteRuntimeEnv& env) {
    return none_left(site, services::stop_site_front(env, ctx.supervisor, other_site_folders(ctx, site)));
}

namespace {

// What the record alone tells of the site's services: name, folder, web server and ports.
services::SiteRuntimeEnv record_env(const AppContext& ctx, const Site& site, const fs::path& site_dir) {
    services::SiteRuntimeEnv env;
    env.name = site.name;
    env.site_dir = site_dir;
    env.runtimes_dir = ctx.paths.runtimes_dir();
    env.web_server = site.web_server;
    // With a port of 0 or one above max_site_http_port, the ports keep the defaults of a new env.
    if (site.http_port != 0 && site.http_port <= max_site_http_port) set_site_ports(env, site.http_port);
    return env;
}

}  // namespace

std::vector<services::RunningService> end_site_processes(AppContext& ctx, const Site& site, const fs::path& site_dir) {
    // The env as third argument selects the other overload, so this does not call itself.
    return end_site_processes(ctx, site, record_env(ctx, site, site_dir));
}

std::vector<services::RunningService> site_processes_on_ports(AppContext& ctx, const Site& site,
                                                              const fs::path& site_dir) {
    return services::site_port_listeners(record_env(ctx, site, site_dir), other_site_folders(ctx, site));
}

}  // namespace fennox::ops
