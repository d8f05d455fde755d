/*
 * Puts right a WordPress switch that was cut short, steered by the journal in the site folder.
 * Recovery reads the journal, then either runs the migration of the new core again or restores the
 * old core and, where needed, the database dump; a failed attempt forward turns into an undo.
 * Removing the journal ends either way, so a failure before that leaves the work to be found
 * again. Afterwards the site is brought back to the state it had before the switch: stopped, or
 * running with its PHP reloaded.
 */
#include "ops/change/wordpress_switch_recovery.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "ops/change/change_support.hpp"
#include "ops/change/put_right_support.hpp"
#include "ops/change/wp_cli_inputs.hpp"
#include "ops/log_target.hpp"
#include "ops/site/service_inputs.hpp"
#include "provision/core_backup.hpp"
#include "provision/core_switch.hpp"
#include "provision/provision_error.hpp"
#include "services/db_dump.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

// Every step can be repeated: the core is copied back from the backup, the dump is loaded again,
// and the journal goes last. The caller must have the database running if the journal says it was
// touched.
std::expected<void, AppError> roll_back_wordpress_switch(const services::SiteRuntimeEnv& env,
                                                         const services::SiteRuntimePlan& plan, const fs::path& app_dir,
                                                         WordPressSwitchJournal journal) {
    // The flag has to be on disk before anything is restored. Otherwise a kill halfway through
    // would leave a journal with only database_touched set, and the next recovery would migrate
    // forward over a partly restored site.
    if (!journal.rolling_back) {
        journal.rolling_back = true;
        if (auto written = write_wordpress_switch_journal(env.site_dir, journal); !written) return written;
    }
    const fs::path backup = wordpress_switch_backup_dir(env.site_dir);
    // A failure returns with the journal still in place, so the next command tries the undo again.
    if (auto restored = provision::restore_core(app_dir, backup, journal.core_entries); !restored) {
        return std::unexpected(AppError::internal(
            fmt::format("putting WordPress {} back failed: {}", journal.from_version, restored.error().message())));
    }
    if (journal.database_touched) {
        const fs::path dump = site_backups_dir(env.site_dir) / journal.dump_name;
        if (auto restored = services::restore_database(env, plan, dump); !restored) {
            return std::unexpected(AppError::service(
                fmt::format("restoring the database of WordPress {} from {} failed: {}", journal.from_version,
                            dump.string(), restored.error().message())));
        }
    }
    // The copy of the old core stays behind here; the next recovery finds no journal and clears
    // it.
    return remove_wordpress_switch_journal(env.site_dir);
}

namespace {

// Forward: the migration for the new core again, then the switch's last steps.
std::expected<void, AppError> finish_switch(AppContext& ctx, const Site& site, const ServiceInputs& inputs) {
    if (auto live = ensure_database_live(ctx, site, inputs); !live) return live;
    auto wp = wp_cli_inputs(ctx, site);
    if (!wp) return std::unexpected(wp.error());
    if (auto migrated = provision::migrate_switched_core(wp->env, wp->params); !migrated) {
        return std::unexpected(provision::to_app_error(migrated.error()));
    }
    // A copy that cannot be deleted does not fail the finished switch: once the journal is gone,
    // the next recovery clears what is left.
    std::error_code ec;
    fs::remove_all(wordpress_switch_backup_dir(inputs.env.site_dir), ec);
    return remove_wordpress_switch_journal(inputs.env.site_dir);
}

std::string old_version_text(const WordPressSwitchJournal& journal) {
    return journal.from_version.empty() ? std::string("the old version") : "WordPress " + journal.from_version;
}

// Back, with the database running first when the dump has to be restored.
std::expected<void, AppError> take_back(AppContext& ctx, const Site& site, const ServiceInputs& inputs,
                                        const fs::path& app, const WordPressSwitchJournal& journal) {
    // An untouched database needs no restore, so the core can be put back even where the database
    // server cannot start.
    if (journal.database_touched) {
        if (auto live = ensure_database_live(ctx, site, inputs); !live) return live;
    }
    return roll_back_wordpress_switch(inputs.env, inputs.plan, app, journal);
}

}  // namespace

// An empty optional means there was nothing to put right, and a string is a message saying what
// was done.
std::expected<std::optional<std::string>, AppError> recover_wordpress_switch(AppContext& ctx, const Site& site,
                                                                             const fs::path& site_dir) {
    auto read = read_wordpress_switch_journal(site_dir);
    if (!read) return std::unexpected(read.error());
    if (!*read) {
        // Nothing of the site changed before the journal was written: only the copy goes.
        std::error_code ec;
        fs::remove_all(wordpress_switch_backup_dir(site_dir), ec);
        return std::optional<std::string>();
    }
    const WordPressSwitchJournal journal = std::move(**read);
    // Asked for only once a journal is found; a failure here has changed nothing and leaves the
    // journal for the next command.
    auto inputs = service_inputs(ctx, site);
    if (!inputs) return std::unexpected(inputs.error());
    const fs::path app = site_dir / "app";

    std::string done;
    // Only a touched database that is not being rolled back leads forward. With touched false the
    // new core was never migrated, and with both flags true an undo had already begun, so those
    // cases go back.
    if (journal.database_touched && !journal.rolling_back) {
        if (auto finished = finish_switch(ctx, site, *inputs); finished) {
            done = fmt::format("an interrupted WordPress switch of {} to {} was finished", site.name,
                               journal.to_version);
        } else {
            // Logged before the undo starts, so the reason is kept even if the undo is cut short
            // too.
            log::warn(log_target, "an interrupted WordPress switch could not be finished; undoing it",
                      {{"site", site.name}, {"error", finished.error().message()}});
            // If the database cannot be started, this fails before rolling_back is written, and
            // the next command tries forward again. If a restore fails, the flag is already on
            // disk and the next command only goes back.
            if (auto back = take_back(ctx, site, *inputs, app, journal); !back) {
                return std::unexpected(AppError::service(fmt::format(
                    "an interrupted WordPress switch of {} to {} could neither be finished ({}) nor undone: {}",
                    site.name, journal.to_version, finished.error().message(), back.error().message())));
            }
            done = fmt::format(
                "an interrupted WordPress switch of {} to {} could not be finished ({}), so it was undone: {} runs "
                "again on the database saved in {}",
                site.name, journal.to_version, finished.error().message(), old_version_text(journal),
                (site_backups_dir(site_dir) / journal.dump_name).string());
        }
    } else {
        if (auto back = take_back(ctx, site, *inputs, app, journal); !back) return std::unexpected(back.error());
        done = fmt::format("an interrupted WordPress switch of {} to {} was undone; it runs {} again", site.name,
                           journal.to_version, old_version_text(journal));
    }
    // Recovery may have started the database of a site that was stopped before the switch, so it
    // is stopped again. For a site that was running, PHP failing to reload is only added to the
    // message, because the switch itself is already settled.
    if (!journal.was_running) {
        if (auto stopped = stop_and_record_stopped(ctx, site, site_dir); !stopped) {
            return std::unexpected(stopped.error());
        }
    } else if (auto fresh = reload_site_code(ctx, *inputs); !fresh) {
        // The core changed under the running PHP; the entrance starts what is not running.
        done += fmt::format("; PHP did not start again: {}", fresh.error().message());
    }
    return std::optional(std::move(done));
}

}  // namespace fennox::ops
