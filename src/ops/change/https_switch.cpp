#include "ops/change/https_switch.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "ca/site_cert.hpp"
#include "ops/app_context.hpp"
#include "ops/change/change_support.hpp"
#include "ops/change/https_journal.hpp"
#include "ops/change/put_right_support.hpp"
#include "ops/change/wordpress_url.hpp"
#include "ops/entrance/site_entry.hpp"
#include "ops/log_target.hpp"
#include "ops/site/site_runtimes.hpp"
#include "ops/site/site_state.hpp"
#include "ops/site/start_stop.hpp"
#include "ops/stop_point.hpp"
#include "store/store.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

// WordPress's address after the record's: the wp-config.php defines when the file has them, else
// its options; then the site's own links in the content, so that none keeps the old scheme (mixed
// content, or a port that no longer answers). Both need the database. A failure of the options or
// the links is a warning; of the file, the error.
std::expected<void, AppError> follow_scheme(AppContext& ctx, const Site& site, std::vector<std::string>& warnings) {
    auto defines = set_wp_config_url(ctx, site);
    if (!defines) return std::unexpected(defines.error());
    if (!*defines) {
        if (auto synced = sync_wordpress_url(ctx, site); !synced) {
            warnings.push_back(fmt::format("WordPress still has the old URL recorded, so pages may redirect: {}",
                                           synced.error().message()));
            // The links would fail the same way (WP-CLI, the database): one warning says it.
            return {};
        }
    }
    if (auto rewritten = rewrite_wordpress_links(ctx, site, site.domain); !rewritten) {
        warnings.push_back(fmt::format(
            "WordPress still has {}://{} recorded in places, so some links and images may point at the old name: {}",
            site.https ? "http" : "https", site.domain, rewritten.error().message()));
    }
    return {};
}

std::expected<void, AppError> store_https(AppContext& ctx, std::int64_t id, bool on) {
    if (auto updated = ctx.store.update_https(id, on); !updated) {
        return std::unexpected(store::to_app_error(updated.error()));
    }
    return {};
}

}  // namespace

std::expected<SiteView, AppError> set_https(AppContext& ctx, const SiteEntry& entry, bool on) {
    const Site& site = entry.site();
    const std::int64_t id = entry.id();
    if (site.https == on) return site_list_entry(ctx, site);
    auto site_dir = site_folder(ctx, site);
    if (!site_dir) return std::unexpected(site_dir.error());
    ctx.progress.begin(on ? "Turning HTTPS on for" : "Turning HTTPS off for", site.name);
    if (on) {
        if (auto issued = ca::issue_site_cert(ctx.ca, ctx.ca_dir, site.domain); !issued) {
            return std::unexpected(ca::to_app_error(issued.error()));
        }
    }
    const bool was_running = site.status == SiteStatus::Running;
    // A failure after the database was brought up: a stopped site ends stopped.
    auto fail = [&](AppError error) -> std::expected<SiteView, AppError> {
        if (!was_running) (void)stop_site(ctx, id);
        return std::unexpected(std::move(error));
    };
    if (auto ready = ensure_site_runtimes(ctx, site); !ready) return std::unexpected(ready.error());
    auto inputs = service_inputs(ctx, site);
    if (!inputs) return std::unexpected(inputs.error());
    // WP-CLI may need the database, whatever the stored status says.
    if (auto live = ensure_database_live(ctx, site, *inputs); !live) return fail(live.error());
    if (auto stop = stop_point(); !stop) return fail(stop.error());

    // From here on the journal says where the site is going, should the command end early.
    if (auto written = write_https_journal(*site_dir, {on, was_running}); !written) return fail(written.error());
    // A failure that leaves the record as it was: the journal goes with the change.
    auto abandon = [&](AppError error) {
        (void)remove_https_journal(*site_dir);
        return fail(std::move(error));
    };
    if (auto stored = store_https(ctx, id, on); !stored) return abandon(stored.error());
    auto changed = reload_site(ctx, id);
    if (!changed) return std::unexpected(changed.error());
    if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());
    ctx.progress.begin("Updating the URL WordPress records for", changed->name);
    std::vector<std::string> warnings;
    if (auto followed = follow_scheme(ctx, *changed, warnings); !followed) {
        // The flag goes back with the file unchanged, so the two keep naming one address.
        (void)store_https(ctx, id, !on);
        return abandon(followed.error());
    }
    if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());
    if (was_running) {
        auto access = restart_on_new_settings(ctx, *changed);
        // The change is made; a site that did not start shows the status "error".
        if (!access) {
            (void)remove_https_journal(*site_dir);
            return std::unexpected(access.error());
        }
        warnings.insert(warnings.end(), access->begin(), access->end());
    }
    if (auto removed = remove_https_journal(*site_dir); !removed) return std::unexpected(removed.error());
    if (!was_running) {
        if (auto stopped = stop_site(ctx, id); !stopped) return std::unexpected(stopped.error());
    }
    auto result = reload_site(ctx, id);
    if (!result) return std::unexpected(result.error());
    log::info(log_target, "https changed", {{"site", result->name}, {"https", on ? "on" : "off"}});
    ctx.progress.done("Now serving", site_url(*result));
    SiteView view = site_list_entry(ctx, *result);
    view.warnings = std::move(warnings);
    return view;
}

std::expected<std::optional<std::string>, AppError> recover_https_change(AppContext& ctx, const Site& site,
                                                                         const fs::path& site_dir) {
    auto read = read_https_journal(site_dir);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::optional<std::string>();
    const HttpsChangeJournal journal = **read;
    if (journal.on) {
        if (auto issued = issue_missing_site_cert(ctx, site.domain); !issued) return std::unexpected(issued.error());
    }
    if (site.https != journal.on) {
        if (auto stored = store_https(ctx, site.id, journal.on); !stored) return std::unexpected(stored.error());
    }
    auto changed = reload_site(ctx, site.id);
    if (!changed) return std::unexpected(changed.error());
    std::vector<std::string> warnings;
    auto inputs = service_inputs(ctx, *changed);
    if (!inputs) return std::unexpected(inputs.error());
    // WP-CLI needs it when wp-config.php has no URL defines; without it, that step only warns.
    (void)ensure_database_live(ctx, *changed, *inputs);
    if (auto followed = follow_scheme(ctx, *changed, warnings); !followed) {
        return std::unexpected(followed.error());
    }
    // What runs serves the old scheme: a running site starts again with the new one.
    stop_site_processes(ctx, *changed, site_dir);
    if (auto stopped = record_stopped_unless(ctx, site, journal.was_running); !stopped) {
        return std::unexpected(stopped.error());
    }
    if (auto removed = remove_https_journal(site_dir); !removed) return std::unexpected(removed.error());
    return std::optional(with_warnings(
        fmt::format("an interrupted change of {} to HTTPS {} was finished", site.name, journal.on ? "on" : "off"),
        warnings));
}

}  // namespace fennox::ops
