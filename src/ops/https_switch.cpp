/*
 * Switches a site between HTTP and HTTPS, with the steps that prepare it placed before the stored
 * flag changes: unfinished changes, the certificate, the runtimes, then a live database. Once the
 * flag is stored, the record is read again and the address WordPress holds is brought in line with
 * it, in wp-config.php or else in its options. The site's earlier status decides the end: a
 * running site is restarted, another one is stopped again. Warnings gathered on the way travel in
 * the returned view.
 */
#include "ops/https_switch.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "app/names.hpp"
#include "ca/site_cert.hpp"
#include "ops/app_context.hpp"
#include "ops/change_support.hpp"
#include "ops/log_target.hpp"
#include "ops/site_runtimes.hpp"
#include "ops/site_state.hpp"
#include "ops/start_stop.hpp"
#include "ops/switch_recovery.hpp"
#include "ops/wordpress_url.hpp"
#include "provision/wp_config_edit.hpp"
#include "store/store.hpp"

namespace fennox::ops {

std::expected<SiteView, AppError> set_https(AppContext& ctx, std::int64_t id, bool on) {
    auto site = load_site(ctx, id);
    if (!site) return std::unexpected(site.error());
    auto recovered = put_right_and_reload(ctx, *site);
    if (!recovered) return std::unexpected(recovered.error());
    std::vector<std::string> warnings = std::move(*recovered);
    // Compared after the recovery, which may itself have changed the record; its warnings are
    // returned even when nothing is left to switch.
    if (site->https == on) {
        SiteView view = site_list_entry(ctx, *site);
        view.warnings = std::move(warnings);
        return view;
    }
    ctx.progress.begin(on ? "Turning HTTPS on for" : "Turning HTTPS off for", site->name);
    if (on) {
        if (auto issued = ca::issue_site_cert(ctx.ca, ctx.ca_dir, site->domain); !issued) {
            return std::unexpected(ca::to_app_error(issued.error()));
        }
    }
    // Taken before the database is brought up below, since both the failure path and the end need
    // the earlier state.
    const bool was_running = site->status == SiteStatus::Running;
    // A failure after the database was brought up: a stopped site ends stopped.
    auto fail = [&](AppError error) -> std::expected<SiteView, AppError> {
        if (!was_running) (void)stop_site(ctx, id);
        return std::unexpected(std::move(error));
    };
    if (auto ready = ensure_site_runtimes(ctx, *site); !ready) return std::unexpected(ready.error());
    auto inputs = service_inputs(ctx, *site);
    if (!inputs) return std::unexpected(inputs.error());
    // WP-CLI may need the database, whatever the stored status says.
    if (auto live = ensure_database_live(ctx, *inputs); !live) return fail(live.error());

    // Stored before the address is worked out: site_url below is given the reloaded record, which
    // must carry the new flag.
    if (auto updated = ctx.store.update_https(id, on); !updated) {
        return fail(store::to_app_error(updated.error()));
    }
    auto changed = reload_site(ctx, id);
    if (!changed) return fail(changed.error());
    ctx.progress.begin("Updating the URL WordPress records for", changed->name);
    auto name = names::SiteName::parse(changed->name);
    if (!name) return fail(AppError::internal(name.error()));
    auto defines = provision::set_site_url_defines(ctx.paths.site_app_dir(*name) / "wp-config.php", site_url(*changed));
    if (!defines) {
        // The flag goes back with the file unchanged, so the two keep naming one address.
        (void)ctx.store.update_https(id, !on);
        return fail(defines.error());
    }
    // False means the file has no URL defines to set, so the address has to be changed in
    // WordPress's options.
    if (!*defines) {
        if (auto synced = sync_wordpress_url(ctx, *changed); !synced) {
            warnings.push_back(fmt::format("WordPress still has the old URL recorded, so pages may redirect: {}",
                                           synced.error().message()));
        }
    }
    if (was_running) {
        auto access = restart_on_new_settings(ctx, *changed);
        // Returned without fail(): this site was running before, so it is not stopped on the way
        // out.
        if (!access) return std::unexpected(access.error());
        warnings.insert(warnings.end(), access->begin(), access->end());
    }
    if (!was_running) (void)stop_site(ctx, id);
    auto result = reload_site(ctx, id);
    if (!result) return std::unexpected(result.error());
    log::info(log_target, "https changed", {{"site", result->name}, {"https", on ? "on" : "off"}});
    ctx.progress.done("Now serving", site_url(*result));
    SiteView view = site_list_entry(ctx, *result);
    view.warnings = std::move(warnings);
    return view;
}

}  // namespace fennox::ops
