/*
 * Moves a site to another PHP version in an order that keeps the old one serving as long as
 * possible: install, stop, store, start. The stored record drives the configuration, so the
 * version has to be written before the service inputs are built from a reloaded site. No journal
 * is written and a failed start does not restore the old version. A site whose status is not
 * running skips both the stop and the start.
 */
#include "ops/change/switch_php.hpp"
#include "ops/site/site_processes.hpp"

#include "app/log.hpp"
#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "ops/entrance/site_entry.hpp"
#include "ops/log_target.hpp"
#include "ops/site/service_inputs.hpp"
#include "ops/site/site_runtimes.hpp"
#include "ops/site/site_services_start.hpp"
#include "ops/site/site_state.hpp"
#include "ops/stop_point.hpp"
#include "runtime/php_version.hpp"
#include "services/site_services.hpp"

namespace fennox::ops {


std::expected<SiteView, AppError> switch_php(AppContext& ctx, const SiteEntry& entry, std::string_view version) {
    const std::int64_t id = entry.id();
    const Site* site = &entry.site();
    const std::string resolved = runtime::resolve_php_version(version, runtime::host_platform);
    // The check is on the resolved version, the one that is installed and stored, not on the text
    // the user typed.
    if (auto ok = names::check_version(resolved); !ok) return std::unexpected(AppError::validation(ok.error()));
    const bool was_running = site->status == SiteStatus::Running;

    ctx.progress.begin("Switching to PHP", resolved);
    // Installing comes before the stop, so a failed download leaves a running site untouched on
    // its old version.
    if (auto php = install_runtime_with_progress(ctx, runtime::RuntimeKind::Php, resolved); !php) {
        return std::unexpected(php.error());
    }
    // The last stop point in this function: once the services go down, it carries on to the start
    // without another.
    if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());
    if (was_running) {
        ctx.progress.begin("Stopping", site->name);
        // Built from the record before the update, so it describes the runtimes the running
        // processes were started with.
        auto env = site_runtime_env(ctx, *site);
        if (!env) return std::unexpected(env.error());
        if (auto stopped = stop_site_everywhere(ctx, *site, *env); !stopped) return std::unexpected(stopped.error());
    }
    ctx.progress.begin("Applying PHP", resolved);
    if (auto updated = ctx.store.update_php_version(id, resolved); !updated) {
        return std::unexpected(store::to_app_error(updated.error()));
    }
    if (was_running) {
        // `site` still holds the old version; inputs built from it would start the old PHP again.
        auto fresh = reload_site(ctx, id);
        if (!fresh) return std::unexpected(fresh.error());
        auto inputs = service_inputs(ctx, *fresh);
        if (!inputs) return std::unexpected(inputs.error());
        // The start's error is what the caller gets, even if writing the error status fails as
        // well.
        if (auto started = bring_up_services(ctx, *fresh, inputs->env, inputs->plan); !started) {
            (void)ctx.store.update_status(id, SiteStatus::Error);
            log::warn(log_target, "site did not start with the new PHP",
                      {{"site", fresh->name}, {"php", resolved}, {"error", started.error().message()}});
            return std::unexpected(started.error());
        }
        if (auto updated = ctx.store.update_status(id, SiteStatus::Running); !updated) {
            return std::unexpected(store::to_app_error(updated.error()));
        }
    }
    // Read again so that the view shows the version and status as stored, not those of the entry.
    auto switched = reload_site(ctx, id);
    if (!switched) return std::unexpected(switched.error());
    log::info(log_target, "PHP switched", {{"site", switched->name}, {"php", resolved}});
    ctx.progress.done("Now running", "PHP " + resolved);
    return site_view_with_wp_version(ctx, *switched);
}

}  // namespace fennox::ops
