#include "ops/change/db_switch_undo.hpp"

#include <fmt/format.h>

#include <system_error>

#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/change/put_right_support.hpp"
#include "ops/log_target.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"
#include "store/store.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

bool exists_here(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::expected<void, AppError> store_engine(Store& store, const Site& site, const DbTarget& target) {
    if (auto ok = store.update_database(site.id, target.engine, target.version); !ok) {
        return std::unexpected(store::to_app_error(ok.error()));
    }
    return {};
}

AppError folder_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
    return AppError::internal(fmt::format("could not {} {}: {}", what, path.string(), platform::os_error_text(ec)));
}

}  // namespace

bool data_folder_initialised(const fs::path& site_dir) {
    std::error_code ec;
    return fs::is_directory(site_dir / "db" / "mysql", ec);
}

std::expected<void, AppError> roll_back_db_switch(Store& store, const Site& site, const fs::path& site_dir,
                                                  const DbSwitchJournal& journal) {
    const fs::path db = site_dir / "db";
    const fs::path set_aside = site_dir / journal.set_aside;
    if (exists_here(set_aside)) {
        std::error_code ec;
        // Only what the new server made since the old data went aside: it came from the dump.
        if (exists_here(db)) {
            fs::remove_all(db, ec);
            if (ec) return std::unexpected(folder_error("remove the new data directory", db, ec));
        }
        fs::rename(set_aside, db, ec);
        if (ec) return std::unexpected(folder_error("put the old data directory back from", set_aside, ec));
        if (int err = platform::sync_dir(site_dir); err != 0) {
            return std::unexpected(folder_error("flush", site_dir, std::error_code(err, std::generic_category())));
        }
    } else if (!exists_here(db)) {
        return std::unexpected(AppError::internal(fmt::format("the data of {} is in neither {} nor {}", site.name,
                                                              db.string(), set_aside.string())));
    }
    if (auto ok = store_engine(store, site, journal.from); !ok) return ok;
    return remove_db_switch_journal(site_dir);
}

std::expected<void, AppError> complete_db_switch(Store& store, const Site& site, const fs::path& site_dir,
                                                 const DbSwitchJournal& journal) {
    if (auto ok = store_engine(store, site, journal.to); !ok) return ok;
    const fs::path set_aside = site_dir / journal.set_aside;
    std::error_code ec;
    fs::remove_all(set_aside, ec);
    if (ec) {
        log::warn(log_target, "the old data directory of a finished database switch could not be removed",
                  {{"site", site.name}, {"folder", set_aside.string()}, {"error", platform::os_error_text(ec)}});
    }
    return remove_db_switch_journal(site_dir);
}

std::expected<std::optional<std::string>, AppError> recover_db_switch(AppContext& ctx, const Site& site,
                                                                      const fs::path& site_dir) {
    auto read = read_db_switch_journal(site_dir);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::optional<std::string>();
    const DbSwitchJournal& journal = **read;
    stop_site_processes(ctx, site, site_dir);
    // The dump in place is this switch's once the data went aside after it; before, a kill may
    // have cut this switch's dump short, and the file may still be an earlier switch's.
    const bool dump_is_this_switchs =
        journal.stage == DbSwitchJournal::Stage::Restored || exists_here(site_dir / journal.set_aside);
    std::string done;
    const bool finish = journal.stage == DbSwitchJournal::Stage::Restored && data_folder_initialised(site_dir);
    if (finish) {
        if (auto ok = complete_db_switch(ctx.store, site, site_dir, journal); !ok) return std::unexpected(ok.error());
        done = fmt::format("an interrupted move of {} to {} was finished", site.name, db_target_text(journal.to));
    } else {
        if (auto ok = roll_back_db_switch(ctx.store, site, site_dir, journal); !ok) return std::unexpected(ok.error());
        done = fmt::format("an interrupted move of {} to {} was undone; it is on {} {} again", site.name,
                           db_target_text(journal.to), journal.from.engine, journal.from.version);
    }
    // A switch that is finished keeps its dump, as one that ended normally does: with the old data
    // folder gone, it is the only copy of the data as the old server had it. The dump of a switch
    // that was undone is nobody's backup: the data it holds is back in place.
    remove_change_dump(site_dir, journal.dump, finish || !dump_is_this_switchs);
    // Starting the site was part of the switch: a site that was stopped before ends stopped.
    if (auto stopped = record_stopped_unless(ctx, site, journal.was_running); !stopped) {
        return std::unexpected(stopped.error());
    }
    return std::optional(std::move(done));
}

}  // namespace fennox::ops
