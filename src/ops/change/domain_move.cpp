#include "ops/change/domain_move.hpp"
#include "ops/site/site_processes.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "ca/ca_paths.hpp"
#include "ca/site_cert.hpp"
#include "ops/app_context.hpp"
#include "ops/change/change_support.hpp"
#include "ops/change/domain_journal.hpp"
#include "ops/change/put_right_support.hpp"
#include "ops/change/wordpress_url.hpp"
#include "ops/entrance/site_entry.hpp"
#include "ops/log_target.hpp"
#include "ops/site/remove_tree.hpp"
#include "ops/site/site_names.hpp"
#include "ops/site/site_runtimes.hpp"
#include "ops/site/site_state.hpp"
#include "ops/site/start_stop.hpp"
#include "ops/stop_point.hpp"
#include "ops/tools/adminer.hpp"
#include "services/db_dump.hpp"
#include "services/site_services.hpp"
#include "store/store.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

std::expected<void, AppError> store_domain(AppContext& ctx, std::int64_t id, std::string_view domain) {
    if (auto updated = ctx.store.update_domain(id, domain); !updated) {
        return std::unexpected(store::to_app_error(updated.error()));
    }
    return {};
}

// The folder of a domain's certificate, removed only when it lies inside the authority's "sites"
// folder (a domain text never leads elsewhere, but the folder is removed with all it holds).
void remove_certificate_folder(const AppContext& ctx, std::string_view domain) {
    const fs::path folder = ca::site_cert_path(ctx.ca_dir, domain).parent_path();
    if (!path_is_inside(ctx.ca_dir / "sites", folder)) return;
    if (auto removed = remove_tree(folder); !removed) {
        log::warn(log_target, "old certificate folder left", {{"folder", folder.string()}, {"error", removed.error().message()}});
    }
}

// The Adminer entry answers only at the domain it names: written again for the record's. One that
// cannot be written is removed, or else refuses the new name: never a reason to keep the site at
// the old one, so a failure is logged.
void follow_domain_in_adminer_entry(AppContext& ctx, const Site& site) {
    if (auto entry = rewrite_adminer_entry(ctx, site); !entry) {
        log::warn(log_target, "the Adminer entry was not written for the new address",
                  {{"site", site.name}, {"error", entry.error().message()}});
    }
}

// Content back from the dump, the old domain in the record and in wp-config.php. The services of
// the site must allow the database to run; it is started when it does not.
std::expected<void, AppError> undo_domain_move(AppContext& ctx, const Site& moved, const fs::path& site_dir,
                                               DomainMoveJournal& journal) {
    journal.stage = DomainMoveJournal::Stage::RollingBack;
    if (auto written = write_domain_journal(site_dir, journal); !written) return written;
    if (!journal.dump.empty()) {
        auto inputs = service_inputs(ctx, moved);
        if (!inputs) return std::unexpected(inputs.error());
        if (auto live = ensure_database_live(ctx, moved, *inputs); !live) return live;
        if (auto restored = services::restore_database(inputs->env, inputs->plan, site_dir / journal.dump); !restored) {
            return std::unexpected(services::to_app_error(restored.error()));
        }
    }
    if (auto back = store_domain(ctx, moved.id, journal.from); !back) return back;
    auto old = reload_site(ctx, moved.id);
    if (!old) return std::unexpected(old.error());
    if (auto defines = set_wp_config_url(ctx, *old); !defines) return std::unexpected(defines.error());
    follow_domain_in_adminer_entry(ctx, *old);
    return {};
}

// One move in progress.
class DomainMove {
public:
    DomainMove(AppContext& ctx, Site site, std::string domain, fs::path site_dir)
        : ctx_(ctx),
          old_(std::move(site)),
          site_dir_(std::move(site_dir)),
          was_running_(old_.status == SiteStatus::Running),
          journal_{old_.domain, std::move(domain), site_url(old_), "", was_running_, DomainMoveJournal::Stage::Moving} {}

    std::expected<SiteView, AppError> run() {
        ctx_.progress.begin("Moving", fmt::format("{} to {}", journal_.from, journal_.to));
        if (auto issued = ca::issue_site_cert(ctx_.ca, ctx_.ca_dir, journal_.to); !issued) {
            return std::unexpected(ca::to_app_error(issued.error()));
        }
        if (auto ready = ensure_site_runtimes(ctx_, old_); !ready) return std::unexpected(ready.error());
        auto inputs = service_inputs(ctx_, old_);
        if (!inputs) return std::unexpected(inputs.error());
        // WP-CLI needs the database, whatever the stored status says.
        if (auto live = ensure_database_live(ctx_, old_, *inputs); !live) return end_unchanged(live.error());
        if (auto written = write_domain_journal(site_dir_, journal_); !written) return end_unchanged(written.error());
        if (auto stored = store_domain(ctx_, old_.id, journal_.to); !stored) {
            (void)remove_domain_journal(site_dir_);
            return end_unchanged(stored.error());
        }
        auto moved = reload_site(ctx_, old_.id);
        if (!moved) return std::unexpected(moved.error());
        // Stopped here or later, the journal has the move finished by whatever puts the site right next.
        if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());

        ctx_.progress.begin("Updating the URL WordPress records for", moved->name);
        // The content is about to be rewritten: kept as it is first.
        if (auto dumped = services::dump_database(inputs->env, inputs->plan, site_dir_ / domain_move_dump); !dumped) {
            return undo(*moved, services::to_app_error(dumped.error()));
        }
        journal_.dump = std::string(domain_move_dump);
        if (auto written = write_domain_journal(site_dir_, journal_); !written) return undo(*moved, written.error());
        if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());
        auto warnings = apply_site_url_change(ctx_, *moved, journal_.from);
        if (!warnings) return undo(*moved, warnings.error());
        follow_domain_in_adminer_entry(ctx_, *moved);
        if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());

        if (was_running_) {
            auto access = restart_on_new_settings(ctx_, *moved);
            if (!access) return undo(*moved, access.error());
            warnings->insert(warnings->end(), access->begin(), access->end());
        }
        if (auto removed = remove_domain_journal(site_dir_); !removed) return std::unexpected(removed.error());
        remove_certificate_folder(ctx_, journal_.from);
        if (!was_running_) {
            if (auto stopped = stop_site(ctx_, old_.id); !stopped) return std::unexpected(stopped.error());
        }

        auto site = reload_site(ctx_, old_.id);
        if (!site) return std::unexpected(site.error());
        if (auto tld = hsts_tld(site->domain)) warnings->push_back(hsts_warning(*tld, *site));
        log::info(log_target, "site moved", {{"site", site->name}, {"from", journal_.from}, {"to", journal_.to}});
        ctx_.progress.done("Now serving", site_url(*site));
        SiteView view = site_list_entry(ctx_, *site);
        view.warnings = std::move(*warnings);
        return view;
    }

private:
    // A failure before the record changed: the site as it was.
    std::expected<SiteView, AppError> end_unchanged(AppError error) {
        if (!was_running_) (void)stop_site(ctx_, old_.id);
        return std::unexpected(std::move(error));
    }

    // A failure after the record took the new domain: everything back to the old address, so the
    // site answers there again and its record says so.
    std::expected<SiteView, AppError> undo(const Site& moved, const AppError& reason) {
        log::warn(log_target, "domain move failed; going back",
                  {{"site", moved.name}, {"to", journal_.to}, {"error", reason.message()}});
        if (auto back = undo_domain_move(ctx_, moved, site_dir_, journal_); !back) {
            // The journal stays: the next command that touches the site tries again.
            (void)ctx_.store.update_status(old_.id, SiteStatus::Error);
            auto now = reload_site(ctx_, old_.id);
            return std::unexpected(AppError::service(fmt::format(
                "the move of {} to {} failed ({}), and going back to {} failed too: {}. Its record names {}.",
                moved.name, journal_.to, reason.message(), journal_.from, back.error().message(),
                now ? now->domain : journal_.to)));
        }
        // Done with the journal before the site is restarted or stopped, which would take it up.
        (void)remove_domain_journal(site_dir_);
        auto old = reload_site(ctx_, old_.id);
        if (!old) return std::unexpected(old.error());
        if (was_running_) {
            if (auto restarted = restart_on_new_settings(ctx_, *old); !restarted) {
                return std::unexpected(AppError::service(fmt::format(
                    "the move of {} to {} failed ({}); the site is back at {}, but it did not start again: {}",
                    moved.name, journal_.to, reason.message(), journal_.from, restarted.error().message())));
            }
        } else {
            (void)stop_site(ctx_, old_.id);
        }
        return std::unexpected(AppError::service(fmt::format("the move of {} to {} failed, so it stays at {}. ({})",
                                                             moved.name, journal_.to, journal_.from_url,
                                                             reason.message())));
    }

    AppContext& ctx_;
    const Site old_;
    const fs::path site_dir_;
    const bool was_running_;
    DomainMoveJournal journal_;
};

}  // namespace

std::expected<SiteView, AppError> move_domain(AppContext& ctx, const SiteEntry& entry, std::string_view domain_text) {
    const Site& site = entry.site();
    auto domain = normalize_domain(domain_text);
    if (!domain) return std::unexpected(domain.error());
    if (*domain == site.domain) return site_list_entry(ctx, site);
    auto holder = ctx.store.get_site_by_domain(*domain);
    if (!holder) return std::unexpected(store::to_app_error(holder.error()));
    if (*holder) return std::unexpected(AppError::conflict(fmt::format("domain {} already exists", *domain)));
    auto site_dir = site_folder(ctx, site);
    if (!site_dir) return std::unexpected(site_dir.error());
    return DomainMove(ctx, site, std::move(*domain), std::move(*site_dir)).run();
}

std::expected<std::optional<std::string>, AppError> recover_domain_move(AppContext& ctx, const Site& site,
                                                                        const fs::path& site_dir) {
    auto read = read_domain_journal(site_dir);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::optional<std::string>();
    DomainMoveJournal journal = std::move(**read);
    std::string done;
    if (journal.stage == DomainMoveJournal::Stage::RollingBack) {
        Site moved = site;
        if (auto back = undo_domain_move(ctx, moved, site_dir, journal); !back) return std::unexpected(back.error());
        done = fmt::format("an interrupted move of {} to {} was undone; it is at {} again", site.name, journal.to,
                           journal.from);
    } else {
        if (site.domain != journal.to) {
            if (auto stored = store_domain(ctx, site.id, journal.to); !stored) return std::unexpected(stored.error());
        }
        auto moved = reload_site(ctx, site.id);
        if (!moved) return std::unexpected(moved.error());
        auto inputs = service_inputs(ctx, *moved);
        if (!inputs) return std::unexpected(inputs.error());
        done = fmt::format("an interrupted move of {} to {} was finished", site.name, journal.to);
        auto live = ensure_database_live(ctx, *moved, *inputs);
        auto changed = live ? apply_site_url_change(ctx, *moved, journal.from)
                            : std::expected<std::vector<std::string>, AppError>(std::unexpected(live.error()));
        if (!live) {
            // Without a database WordPress's content keeps the old address for now, but its
            // configuration follows the record, so the site answers at the domain it is listed at.
            if (auto defines = set_wp_config_url(ctx, *moved); !defines) return std::unexpected(defines.error());
        }
        follow_domain_in_adminer_entry(ctx, *moved);
        if (!changed) {
            done += fmt::format("; WordPress may still name {}: {}", journal.from, changed.error().message());
        } else {
            done = with_warnings(std::move(done), *changed);
        }
        remove_certificate_folder(ctx, journal.from);
    }
    if (auto stopped = service_inputs(ctx, site)) (void)end_site_processes(ctx, site, stopped->env);
    if (auto stopped = record_stopped_unless(ctx, site, journal.was_running); !stopped) {
        return std::unexpected(stopped.error());
    }
    if (auto removed = remove_domain_journal(site_dir); !removed) return std::unexpected(removed.error());
    // The dump of a move that a kill cut short is nobody's backup; before the journal named it, the
    // file in place may still be an earlier move's, and only a partial one of this move goes.
    remove_change_dump(site_dir, domain_move_dump, /*partials_only=*/journal.dump.empty());
    return std::optional(std::move(done));
}

}  // namespace fennox::ops
