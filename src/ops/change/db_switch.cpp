#include "ops/change/db_switch.hpp"
#include "ops/site/site_processes.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "app/log.hpp"
#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "ops/change/change_support.hpp"
#include "ops/change/db_switch_journal.hpp"
#include "ops/change/db_switch_undo.hpp"
#include "ops/change/db_target.hpp"
#include "ops/change/put_right_support.hpp"
#include "ops/entrance/site_entry.hpp"
#include "ops/log_target.hpp"
#include "ops/site/runtime_check.hpp"
#include "ops/site/service_inputs.hpp"
#include "ops/site/site_access.hpp"
#include "ops/site/site_runtimes.hpp"
#include "ops/site/site_services_start.hpp"
#include "ops/site/site_state.hpp"
#include "ops/site/start_stop.hpp"
#include "ops/stop_point.hpp"
#include "platform/atomic_file.hpp"
#include "services/db_dump.hpp"
#include "services/site_services.hpp"
#include "store/store.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

AppError service_error(const services::ServicesError& error) { return services::to_app_error(error); }

// A set-aside name that no folder has yet.
std::string fresh_set_aside_name(const fs::path& site_dir, const DbTarget& from) {
    const std::string base = set_aside_name(from, std::chrono::system_clock::now());
    std::string name = base;
    std::error_code ec;
    for (int n = 2; fs::exists(site_dir / name, ec); ++n) {
        name = base.substr(0, base.size() - 4) + fmt::format("-{}.bak", n);
    }
    return name;
}

// One switch in progress: the site as it was, where its data lives, and what it moves to.
class DbSwitch {
public:
    DbSwitch(AppContext& ctx, Site site, DbTarget target, fs::path site_dir)
        : ctx_(ctx),
          old_(std::move(site)),
          from_{old_.db_engine, old_.db_version},
          to_(std::move(target)),
          site_dir_(std::move(site_dir)),
          was_running_(old_.status == SiteStatus::Running) {}

    std::expected<SiteView, AppError> run() {
        ctx_.progress.begin("Moving to", db_target_text(to_));
        if (auto ready = prepare_runtimes(); !ready) return std::unexpected(ready.error());
        if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());
        auto old_inputs = service_inputs(ctx_, old_);
        if (!old_inputs) return std::unexpected(old_inputs.error());
        // The journal exists before the first service stops: a kill from here on leaves the site
        // for the next command to put back as it was (the data is still in "db").
        journal_ = DbSwitchJournal{from_, to_, fresh_set_aside_name(site_dir_, from_), switch_dump_name(from_),
                                   was_running_, DbSwitchJournal::Stage::SetAside};
        if (auto written = write_db_switch_journal(site_dir_, journal_); !written) {
            return std::unexpected(written.error());
        }
        if (auto dumped = dump_old(*old_inputs); !dumped) {
            (void)remove_db_switch_journal(site_dir_);
            return std::unexpected(dumped.error());
        }
        if (auto stop = stop_point(); !stop) {
            restore_old_state(*old_inputs);
            (void)remove_db_switch_journal(site_dir_);
            return std::unexpected(stop.error());
        }

        // Nothing is written into the database from here on: the services are down, those no pid
        // file names included; with one still running the data stays where it is.
        if (auto stopped = stop_site_everywhere(ctx_, old_, old_inputs->env); !stopped) {
            restore_old_state(*old_inputs);
            (void)remove_db_switch_journal(site_dir_);
            return std::unexpected(stopped.error());
        }
        if (auto aside = set_old_data_aside(); !aside) {
            restore_old_state(*old_inputs);
            (void)remove_db_switch_journal(site_dir_);
            return std::unexpected(aside.error());
        }
        if (auto updated = ctx_.store.update_database(old_.id, to_.engine, to_.version); !updated) {
            return roll_back(store::to_app_error(updated.error()), /*with_message=*/false);
        }
        auto moved = reload_site(ctx_, old_.id);
        if (!moved) return roll_back(moved.error(), false);
        // Stopped here or later, the journal has the switch put right by what runs next.
        if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());
        auto new_inputs = service_inputs(ctx_, *moved);
        if (!new_inputs) return roll_back(new_inputs.error(), false);
        if (auto filled = fill_new_server(*new_inputs); !filled) return roll_back(filled.error(), true);
        if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());
        return finish(*moved, *new_inputs);
    }

private:
    // The new server installed and able to run here, and everything the site itself needs; a
    // version that cannot run on this machine is refused before anything is stopped.
    std::expected<void, AppError> prepare_runtimes() {
        const auto kind = db_runtime_kind(to_.engine);
        if (auto installed = install_runtime_with_progress(ctx_, kind, to_.version); !installed) {
            return std::unexpected(installed.error());
        }
        Site next = old_;
        next.db_engine = to_.engine;
        next.db_version = to_.version;
        auto plan = site_runtime_plan(ctx_, next);
        if (!plan) return std::unexpected(plan.error());
        if (auto runs = check_runtime_runs(plan->db_server, plan->db_library_path, runtime_label(kind, to_.version));
            !runs) {
            return runs;
        }
        return ensure_site_runtimes(ctx_, old_);
    }

    // The dump taken with the old server, PHP and the web server stopped first, so no write after
    // the dump is lost. A failure leaves data and record untouched and the site as it was.
    std::expected<void, AppError> dump_old(const ServiceInputs& inputs) {
        if (auto stopped = stop_site_front_everywhere(ctx_, old_, inputs.env); !stopped) {
            restore_old_state(inputs);
            return stopped;
        }
        if (auto live = ensure_database_live(ctx_, old_, inputs); !live) {
            restore_old_state(inputs);
            return live;
        }
        ctx_.progress.begin("Exporting the database from", fmt::format("{} {}", from_.engine, from_.version));
        if (auto dumped = services::dump_database(inputs.env, inputs.plan, site_dir_ / switch_dump_name(from_)); !dumped) {
            restore_old_state(inputs);
            return std::unexpected(service_error(dumped.error()));
        }
        return {};
    }

    std::expected<void, AppError> set_old_data_aside() {
        const fs::path db = site_dir_ / "db";
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(db, ec))) return {};
        fs::rename(db, site_dir_ / journal_.set_aside, ec);
        if (auto failed = set_aside_error(ec); !failed) return failed;
        if (int err = platform::sync_dir(site_dir_); err != 0) {
            return set_aside_error(std::error_code(err, std::generic_category()));
        }
        return {};
    }

    // A fresh data folder of the new server, and the dump restored into it; only the database runs.
    std::expected<void, AppError> fill_new_server(const ServiceInputs& inputs) {
        ctx_.progress.begin("Preparing a fresh data directory for", db_target_text(to_));
        // Until it holds all the data, the new server is the switch's alone: were the command killed,
        // anything it accepted would be thrown away with its data folder, so it ends with the command.
        if (auto started = services::start_site_database(inputs.env, ctx_.supervisor, inputs.plan,
                                                         /*ends_with_command=*/true);
            !started) {
            return std::unexpected(service_error(started.error()));
        }
        ctx_.progress.begin("Importing the database into", db_target_text(to_));
        if (auto restored = services::restore_database(inputs.env, inputs.plan, site_dir_ / journal_.dump); !restored) {
            return std::unexpected(service_error(restored.error()));
        }
        journal_.stage = DbSwitchJournal::Stage::Restored;
        if (auto written = write_db_switch_journal(site_dir_, journal_); !written) return written;
        // From here the way out is forward: the new server is the site's, and serves on after the
        // command when the site is recorded running. The server of a site that is not stays tied to
        // the command until finish() stops the site: killed before that, the command takes it along.
        let_services_outlive_if_running(ctx_, old_);
        return {};
    }

    std::expected<SiteView, AppError> finish(const Site& moved, const ServiceInputs& inputs) {
        if (auto done = complete_db_switch(ctx_.store, moved, site_dir_, journal_); !done) {
            return std::unexpected(done.error());
        }
        std::vector<std::string> warnings;
        if (was_running_) {
            if (auto front = services::start_site_front(inputs.env, ctx_.supervisor, inputs.plan); !front) {
                (void)ctx_.store.update_status(old_.id, SiteStatus::Error);
                return std::unexpected(service_error(front.error()));
            }
            if (auto updated = ctx_.store.update_status(old_.id, SiteStatus::Running); !updated) {
                return std::unexpected(store::to_app_error(updated.error()));
            }
            auto running = reload_site(ctx_, old_.id);
            if (!running) return std::unexpected(running.error());
            warnings = ensure_site_access(ctx_, *running);
        } else if (auto stopped = stop_site(ctx_, old_.id); !stopped) {
            return std::unexpected(stopped.error());
        }
        auto site = reload_site(ctx_, old_.id);
        if (!site) return std::unexpected(site.error());
        log::info(log_target, "database moved", {{"site", site->name}, {"to", db_target_text(to_)}});
        ctx_.progress.done("Now running", db_target_text(to_));
        SiteView view = site_list_entry(ctx_, *site);
        view.warnings = std::move(warnings);
        return view;
    }

    // Back to the old data folder, engine and version, and the site as it was. `with_message` wraps
    // the reason in the switch's own message; without, the reason (a record error) is the error.
    std::expected<SiteView, AppError> roll_back(const AppError& reason, bool with_message) {
        log::warn(log_target, "database move failed; putting the old data back",
                  {{"site", old_.name}, {"to", db_target_text(to_)}, {"error", reason.message()}});
        stop_site_processes(ctx_, old_, site_dir_);
        if (auto back = roll_back_db_switch(ctx_.store, old_, site_dir_, journal_); !back) {
            return std::unexpected(back.error());
        }
        if (auto old_inputs = service_inputs(ctx_, old_)) {
            if (was_running_) (void)bring_up_services(ctx_, old_, old_inputs->env, old_inputs->plan);
        }
        const SiteStatus status = was_running_ ? SiteStatus::Running : SiteStatus::Stopped;
        if (auto updated = ctx_.store.update_status(old_.id, status); !updated) {
            return std::unexpected(store::to_app_error(updated.error()));
        }
        if (!with_message) return std::unexpected(reason);
        return std::unexpected(AppError::service(fmt::format(
            "the move to {} {} failed, so the site was left on {} {}. Its data was not touched. ({})", to_.engine,
            to_.version, from_.engine, from_.version, reason.text())));
    }

    // After a failure before the data folder went aside: the site runs again when it was running,
    // else everything stopped; the record was never changed.
    void restore_old_state(const ServiceInputs& inputs) {
        if (!was_running_) {
            (void)end_site_processes(ctx_, old_, inputs.env);
            return;
        }
        // The database still runs after a failed dump: only what stands in front of it is missing.
        if (services::site_database_live(inputs.env, ctx_.supervisor) &&
            services::start_site_front(inputs.env, ctx_.supervisor, inputs.plan)) {
            return;
        }
        (void)bring_up_services(ctx_, old_, inputs.env, inputs.plan);
    }

    AppContext& ctx_;
    const Site old_;
    const DbTarget from_;
    const DbTarget to_;
    const fs::path site_dir_;
    const bool was_running_;
    DbSwitchJournal journal_;
};

}  // namespace

std::expected<SiteView, AppError> switch_database(AppContext& ctx, const SiteEntry& entry, std::string_view engine,
                                                  std::string_view version) {
    const Site& site = entry.site();
    auto target = parse_db_target(engine, version);
    if (!target) return std::unexpected(target.error());
    if (target->engine == site.db_engine && target->version == site.db_version) return site_list_entry(ctx, site);
    auto site_dir = site_folder(ctx, site);
    if (!site_dir) return std::unexpected(site_dir.error());
    return DbSwitch(ctx, site, std::move(*target), std::move(*site_dir)).run();
}

}  // namespace fennox::ops
