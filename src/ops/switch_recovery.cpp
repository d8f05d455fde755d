/*
 * Puts right a site whose database switch or domain move was cut off, going by the journal found
 * in its folder. The journal of a database switch is looked at first and ends the call; a domain
 * move comes next, and with neither the folder is checked for data that was set aside.
 * put_right_and_reload wraps this and refreshes the caller's record, which the recovery may have
 * changed.
 */
#include "ops/switch_recovery.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "ops/db_switch_journal.hpp"
#include "ops/db_switch_undo.hpp"
#include "ops/domain_move.hpp"
#include "ops/log_target.hpp"
#include "ops/site_state.hpp"
#include "services/site_services.hpp"
#include "store/store.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

std::expected<fs::path, AppError> site_folder(const AppContext& ctx, const Site& site) {
    auto name = names::SiteName::parse(site.name);
    if (!name) return std::unexpected(AppError::internal(name.error()));
    return ctx.paths.site_dir(*name);
}

// The services of the site as the pid files and this run's jobs know them: only the name and the
// folder matter for stopping them, whatever engine or web server they run.
void stop_site_processes(AppContext& ctx, const Site& site, const fs::path& site_dir) {
    services::SiteRuntimeEnv env;
    env.name = site.name;
    env.site_dir = site_dir;
    env.web_server = site.web_server;
    (void)services::stop_site_services(env, ctx.supervisor);
}

std::expected<std::vector<std::string>, AppError> recover_db_switch(AppContext& ctx, const Site& site,
                                                                    const fs::path& site_dir,
                                                                    const DbSwitchJournal& journal) {
    // Servers left running by an earlier process have to be gone before either way below works on
    // the data folder.
    stop_site_processes(ctx, site, site_dir);
    std::string done;
    // Going forward needs both signs: the journal says the data was restored, and an initialised
    // data folder is there. A journal at Restored without that folder is rolled back.
    if (journal.stage == DbSwitchJournal::Stage::Restored && data_folder_initialised(site_dir)) {
        if (auto ok = complete_db_switch(ctx.store, site, site_dir, journal); !ok) return std::unexpected(ok.error());
        done = fmt::format("an interrupted move of {} to {} was completed", site.name, db_target_text(journal.to));
    } else {
        if (auto ok = roll_back_db_switch(ctx.store, site, site_dir, journal); !ok) return std::unexpected(ok.error());
        done = fmt::format("an interrupted move of {} to {} was undone; it is on {} {} again", site.name,
                           db_target_text(journal.to), journal.from.engine, journal.from.version);
    }
    // Starting the site was part of the switch: a site that was stopped before ends stopped.
    if (!journal.was_running) {
        if (auto ok = ctx.store.update_status(site.id, SiteStatus::Stopped); !ok) {
            return std::unexpected(store::to_app_error(ok.error()));
        }
    }
    log::warn(log_target, done, {{"site", site.name}});
    return std::vector<std::string>{std::move(done)};
}

}  // namespace

std::expected<std::vector<std::string>, AppError> recover_unfinished_switch(AppContext& ctx, const Site& site) {
    auto site_dir = site_folder(ctx, site);
    if (!site_dir) return std::unexpected(site_dir.error());
    auto journal = read_db_switch_journal(*site_dir);
    if (!journal) return std::unexpected(journal.error());
    // The outer level holds a read error, the inner one says whether there is a journal at all.
    // After this return a domain move is not looked at in the same call.
    if (*journal) return recover_db_switch(ctx, site, *site_dir, **journal);
    if (auto moved = recover_domain_move(ctx, site, *site_dir); !moved) {
        return std::unexpected(moved.error());
    } else if (*moved) {
        // A text inside means a move was put right; an empty optional falls through to the folder
        // check.
        return std::vector<std::string>{std::move(**moved)};
    }

    // Without this stop, a later start could initialise an empty database while the site's data
    // sits in the folder beside it. With several such folders the message names the last one
    // listed.
    if (!data_folder_initialised(*site_dir)) {
        if (auto folders = set_aside_folders(*site_dir); !folders.empty()) {
            return std::unexpected(AppError::internal(fmt::format(
                "{} has no data directory, but {} holds its data set aside by a database switch; rename it to db "
                "to use it",
                site.name, (*site_dir / folders.back()).string())));
        }
    }
    return std::vector<std::string>{};
}

std::expected<std::vector<std::string>, AppError> put_right_and_reload(AppContext& ctx, Site& site) {
    auto recovered = recover_unfinished_switch(ctx, site);
    if (!recovered) return std::unexpected(recovered.error());
    auto reloaded = reload_site(ctx, site.id);
    if (!reloaded) return std::unexpected(reloaded.error());
    // The caller's record is replaced after both steps succeeded; on an error it keeps its old
    // values.
    site = std::move(*reloaded);
    return recovered;
}

}  // namespace fennox::ops
