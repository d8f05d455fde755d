#include "ops/change/switch_wordpress.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "app/log.hpp"
#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "ops/change/change_support.hpp"
#include "ops/change/wordpress_switch_journal.hpp"
#include "ops/change/wordpress_switch_recovery.hpp"
#include "ops/entrance/site_entry.hpp"
#include "ops/log_target.hpp"
#include "ops/site/service_inputs.hpp"
#include "ops/site/site_runtimes.hpp"
#include "ops/site/site_state.hpp"
#include "ops/site/start_stop.hpp"
#include "ops/site/wordpress_pending.hpp"
#include "ops/site/wp_version.hpp"
#include "ops/stop_point.hpp"
#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"
#include "platform/os_error.hpp"
#include "provision/archives.hpp"
#include "provision/core_backup.hpp"
#include "provision/core_switch.hpp"
#include "provision/site_inputs.hpp"
#include "services/db_dump.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

// What the switch of one live site works with.
struct SwitchInputs {
    services::SiteRuntimeEnv env;
    services::SiteRuntimePlan plan;
    provision::ProvisionEnv provision;
    provision::WpInstallParams params;
    // Whether the site's stored status was running before the switch.
    bool was_running = true;
};

// "wordpress-6.1.9-20261216T120000Z.sql": the version it belongs to and when it was taken (UTC).
std::string dump_name(std::string_view from_version) {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", now);
    if (from_version.empty()) return fmt::format("wordpress-{}.sql", stamp);
    return fmt::format("wordpress-{}-{}.sql", from_version, stamp);
}

// The backups folder, private, without the partial files of dumps that a kill cut short.
std::expected<fs::path, AppError> backups_folder(const fs::path& site_dir) {
    const fs::path dir = site_backups_dir(site_dir);
    if (int err = platform::make_dir_tree(dir, 0700); err != 0) {
        return std::unexpected(
            AppError::internal(fmt::format("creating {}: {}", dir.string(), platform::os_error_text(err))));
    }
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (services::is_partial_dump_name(it->path().filename().string())) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
    return dir;
}

AppError internal(const provision::ProvisionError& error) { return AppError::internal(error.message()); }

// Dump, core copy and journal, then the switch; a failure after the journal rolls the site back.
// Returns the dump.
std::expected<fs::path, AppError> switch_with_journal(const ProgressHub& progress, const SwitchInputs& in) {
    const fs::path& app = in.params.root;
    const fs::path& site_dir = in.env.site_dir;
    std::string from = installed_wp_version(app);
    if (!names::check_version(from)) from.clear();

    auto backups = backups_folder(site_dir);
    if (!backups) return std::unexpected(backups.error());
    WordPressSwitchJournal journal{from, in.params.version, dump_name(from), {}, false, in.was_running, false};
    const fs::path dump = *backups / journal.dump_name;
    progress.begin("Saving the database to", dump.string());
    if (auto dumped = services::dump_database(in.env, in.plan, dump); !dumped) {
        // Said as the step of the switch that failed: nothing of the site has changed yet.
        return std::unexpected(services::to_app_error(
            services::ServicesError::other("database dump failed: " + dumped.error().message())));
    }
    // Until the journal is written nothing of the site has changed: a failure only takes back the
    // files made for the switch.
    auto abandon = [&](AppError error) -> std::expected<fs::path, AppError> {
        std::error_code ec;
        fs::remove(dump, ec);
        fs::remove_all(wordpress_switch_backup_dir(site_dir), ec);
        return std::unexpected(std::move(error));
    };
    if (auto stop = stop_point(); !stop) return abandon(stop.error());
    auto entries = provision::core_entry_names(app);
    if (!entries) return abandon(internal(entries.error()));
    journal.core_entries = std::move(*entries);
    if (auto copied = provision::back_up_core(app, wordpress_switch_backup_dir(site_dir), journal.core_entries);
        !copied) {
        return abandon(internal(copied.error()));
    }
    if (auto written = write_wordpress_switch_journal(site_dir, journal); !written) return abandon(written.error());

    auto before_stage = [&](provision::CoreSwitchStage stage) -> std::expected<void, provision::ProvisionError> {
        if (auto stop = stop_point(); !stop) {
            return std::unexpected(provision::ProvisionError::other(stop.error().text()));
        }
        if (stage != provision::CoreSwitchStage::Database || journal.database_touched) return {};
        // From the mark on, the way out is forward onto the new core: it must be on disk first,
        // also when the machine loses power.
        if (int err = platform::sync_filesystem(app); err != 0) {
            return std::unexpected(provision::ProvisionError::io("flushing", app, err));
        }
        journal.database_touched = true;
        if (auto written = write_wordpress_switch_journal(site_dir, journal); !written) {
            return std::unexpected(provision::ProvisionError::other(written.error().message()));
        }
        return {};
    };
    if (auto switched = provision::switch_core_version(in.provision, in.params, before_stage); !switched) {
        // Cut short by a signal: the journal has the switch put right as the next command would.
        if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());
        const std::string old = from.empty() ? std::string("the old version") : "WordPress " + from;
        std::string text = switched.error().message();
        // The tool's output often ends with a line break; what became of the site follows on its line.
        text.erase(text.find_last_not_of(" \t\r\n") + 1);
        if (auto undone = roll_back_wordpress_switch(in.env, in.plan, app, journal); undone) {
            text += fmt::format(" \u2014 the site was put back on {}", old);
        } else {
            text += fmt::format(" \u2014 putting {} back failed too ({}); the next start of the site tries again", old,
                                undone.error().message());
        }
        log::warn(log_target, "WordPress switch failed", {{"site", in.env.name}, {"error", text}});
        return std::unexpected(AppError::provision(std::move(text)));
    }
    // The switch counts as done once the journal is gone.
    if (auto removed = remove_wordpress_switch_journal(site_dir); !removed) return std::unexpected(removed.error());
    std::error_code ec;
    fs::remove_all(wordpress_switch_backup_dir(site_dir), ec);
    return dump;
}

std::expected<fs::path, AppError> switch_live_site(AppContext& ctx, std::int64_t id, const std::string& version,
                                                   const fs::path& wp_cli, bool was_running) {
    auto site = reload_site(ctx, id);
    if (!site) return std::unexpected(site.error());
    auto inputs = service_inputs(ctx, *site);
    if (!inputs) return std::unexpected(inputs.error());
    auto provision_env =
        provision::provision_env(ctx.paths, *site, wp_cli, version, provision::wordpress_cache_dir());
    if (!provision_env) return std::unexpected(provision::to_app_error(provision_env.error()));
    auto params = provision::wordpress_install_params(ctx.paths, *site, version, ctx.config.site_db_account);
    if (!params) return std::unexpected(provision::to_app_error(params.error()));

    ctx.progress.begin("Replacing WordPress core and migrating the database \u2014", "this takes a while");
    const SwitchInputs in{inputs->env, inputs->plan, std::move(*provision_env), std::move(*params), was_running};
    auto dump = switch_with_journal(ctx.progress, in);
    // Whichever way the switch ended, core files changed under the running PHP: the next request
    // must not run code compiled from the files that were there before.
    auto fresh = reload_site_code(ctx, *inputs);
    if (!dump) {
        if (!fresh) log::warn(log_target, "PHP did not start again", {{"site", in.env.name}, {"error", fresh.error().message()}});
        return dump;
    }
    if (!fresh) return std::unexpected(fresh.error());
    return dump;
}

// What the switch needs running: the site's database. A site recorded running stays so, and one
// whose services are gone (a reboot, a kill) is started again, as before any change of it. For any
// other site only the database comes up, tied to the command (ensure_database_live) until the
// switch stops the site again: the site is never recorded running meanwhile, and a kill at any
// moment leaves nothing of it running beside a site that `list` shows stopped.
std::expected<void, AppError> bring_up_database(AppContext& ctx, const Site& site) {
    if (site.status == SiteStatus::Running) {
        if (site_services_live(ctx, site)) return {};
        log::info(log_target, "site recorded as running does not answer; starting it", {{"site", site.name}});
        if (auto started = start_site(ctx, site.id); !started) return std::unexpected(started.error());
        return {};
    }
    auto site_dir = site_folder(ctx, site);
    if (!site_dir) return std::unexpected(site_dir.error());
    // A site whose create ended before WordPress was installed has no core to switch.
    if (auto installed = check_wordpress_installed(site.name, *site_dir); !installed) return installed;
    if (auto ready = ensure_site_runtimes(ctx, site); !ready) return ready;
    auto inputs = service_inputs(ctx, site);
    if (!inputs) return std::unexpected(inputs.error());
    return ensure_database_live(ctx, site, *inputs);
}

}  // namespace

std::expected<WordPressSwitchResult, AppError> switch_wordpress(AppContext& ctx, const SiteEntry& entry,
                                                                std::string_view version) {
    const std::int64_t id = entry.id();
    const Site* site = &entry.site();
    const std::string resolved = provision::resolve_wp_version(ctx.paths, version);
    if (auto ok = names::check_wordpress_version(resolved); !ok) return std::unexpected(AppError::validation(ok.error()));

    ctx.progress.begin("Moving to WordPress", resolved);
    if (auto archive = provision::fetch_wordpress(ctx.progress, resolved); !archive) {
        return std::unexpected(archive.error());
    }
    auto wp_cli = install_runtime_with_progress(ctx, runtime::RuntimeKind::WpCli, wp_cli_version);
    if (!wp_cli) return std::unexpected(wp_cli.error());

    if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());
    const bool was_running = site->status == SiteStatus::Running;
    auto live = bring_up_database(ctx, *site);
    auto dump = live ? switch_live_site(ctx, id, resolved, *wp_cli, was_running)
                     : std::expected<fs::path, AppError>(std::unexpected(live.error()));
    // A site that was not running ends stopped, also after a failed switch: the stop ends the
    // database it started.
    if (!was_running) {
        auto stopped = stop_site(ctx, id);
        if (!dump) return std::unexpected(dump.error());
        if (!stopped) return std::unexpected(stopped.error());
    }
    if (!dump) return std::unexpected(dump.error());

    auto switched = reload_site(ctx, id);
    if (!switched) return std::unexpected(switched.error());
    log::info(log_target, "WordPress switched", {{"site", switched->name}, {"version", resolved}, {"dump", dump->string()}});
    ctx.progress.done("Now running", "WordPress " + resolved);
    return WordPressSwitchResult{site_view_with_wp_version(ctx, *switched), std::move(*dump)};
}

}  // namespace fennox::ops
