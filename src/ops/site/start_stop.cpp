#include "ops/site/start_stop.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/entrance/lifecycle_journal.hpp"
#include "ops/entrance/site_entry.hpp"
#include "ops/log_target.hpp"
#include "ops/site/ports_after_stop.hpp"
#include "ops/site/service_inputs.hpp"
#include "ops/site/site_access.hpp"
#include "ops/site/site_processes.hpp"
#include "ops/site/site_runtimes.hpp"
#include "ops/site/site_services_start.hpp"
#include "ops/site/site_state.hpp"
#include "ops/site/wordpress_pending.hpp"
#include "services/engines.hpp"
#include "services/site_services.hpp"
#include "supervisor/reap.hpp"

namespace fennox::ops {

std::expected<void, AppError> start_site_services(AppContext& ctx, const Site& site) {
    auto inputs = service_inputs(ctx, site);
    if (!inputs) return std::unexpected(inputs.error());
    return bring_up_services(ctx, site, inputs->env, inputs->plan);
}

std::vector<std::string> serving_services(const Site& site) {
    return {"mariadb", "php", services::is_apache(site.web_server) ? "apache" : "nginx"};
}

bool site_services_live(const AppContext& ctx, const Site& site) {
    auto env = site_runtime_env(ctx, site);
    if (!env) return false;
    const auto serving = serving_services(site);
    std::size_t live = 0;
    for (const auto& service : services::site_leftovers(*env)) {
        if (std::ranges::find(serving, service.pid_file.stem().string()) == serving.end()) continue;
        if (!supervisor::trusted_leftover_pid(service)) return false;
        ++live;
    }
    return live == serving.size();
}

namespace {

// The runtimes and the services of a start; the first failure ends it.
std::expected<void, AppError> bring_up(AppContext& ctx, const Site& site) {
    if (auto ready = ensure_site_runtimes(ctx, site); !ready) return ready;
    return start_site_services(ctx, site);
}

}  // namespace

std::expected<SiteView, AppError> start_site(AppContext& ctx, std::int64_t id) {
    auto site = load_site(ctx, id);
    if (!site) return std::unexpected(site.error());
    // A site whose create ended before WordPress was installed would answer with an error page. It
    // runs nothing, whatever an unfinished change recorded before this start.
    auto site_dir = site_folder(ctx, *site);
    if (!site_dir) return std::unexpected(site_dir.error());
    if (auto installed = check_wordpress_installed(site->name, *site_dir); !installed) {
        // What a create cut short left running ends: the record says "stopped", and so it is.
        (void)end_site_processes(ctx, *site, *site_dir);
        // The refusal is what matters; a failed status write changes nothing about it.
        (void)ctx.store.update_status(id, SiteStatus::Stopped);
        return std::unexpected(installed.error());
    }
    ctx.progress.begin("Starting", site->name);
    // Before "starting" is stored and anything starts: a start cut short from here on is undone by
    // the next command that names the site.
    auto journal = LifecycleJournalScope::begin(*site_dir, LifecycleChange::Start);
    if (!journal) return std::unexpected(journal.error());
    if (auto updated = ctx.store.update_status(id, SiteStatus::Starting); !updated) {
        return std::unexpected(store::to_app_error(updated.error()));
    }
    if (auto up = bring_up(ctx, *site); !up) {
        // A failed start leaves nothing of the site running, also not what an earlier run left.
        (void)end_site_processes(ctx, *site, *site_dir);
        // The failure that matters is the start's; a failed status write changes nothing about it.
        (void)ctx.store.update_status(id, SiteStatus::Error);
        log::warn(log_target, "site start failed", {{"site", site->name}, {"error", up.error().message()}});
        return std::unexpected(up.error());
    }
    if (auto updated = ctx.store.update_status(id, SiteStatus::Running); !updated) {
        return std::unexpected(store::to_app_error(updated.error()));
    }
    // Started while the site was "starting", its services ended with the command until now: a
    // start killed before it stored its outcome leaves nothing running.
    let_services_outlive_if_running(ctx, *site);
    journal->finish();
    auto running = reload_site(ctx, id);
    if (!running) return std::unexpected(running.error());
    auto warnings = ensure_site_access(ctx, *running);
    log::info(log_target, "site started", {{"site", running->name}});
    SiteView view = site_list_entry(ctx, *running);
    view.local_address = local_address_unless_served(ctx, *running);
    view.warnings = std::move(warnings);
    return view;
}

namespace {

// Whether the site runs a mail catcher, whose two ports are then the site's too.
bool has_mail_catcher(const AppContext& ctx, const Site& site) {
    auto plan = site_runtime_plan(ctx, site);
    return plan && plan->mailpit.has_value();
}

}  // namespace

std::expected<SiteView, AppError> stop_site(AppContext& ctx, std::int64_t id) {
    auto site = load_site(ctx, id);
    if (!site) return std::unexpected(site.error());
    ctx.progress.begin("Stopping", site->name);
    auto env = site_runtime_env(ctx, *site);
    if (!env) return std::unexpected(env.error());
    // Before anything stops: a stop cut short from here on is finished by the next command that
    // names the site. `list` reads the site as stopped while this command is at work, and from
    // what still runs once it is not (site_now).
    auto journal = LifecycleJournalScope::begin(env->site_dir, LifecycleChange::Stop);
    if (!journal) return std::unexpected(journal.error());
    if (auto stopped = stop_site_everywhere(ctx, *site, *env); !stopped) return std::unexpected(stopped.error());
    if (auto updated = ctx.store.update_status(id, SiteStatus::Stopped); !updated) {
        return std::unexpected(store::to_app_error(updated.error()));
    }
    journal->finish();
    (void)ensure_front_proxy_logged(ctx);
    // Every process of the site is gone; what still holds one of its ports is another program's,
    // which the next start would meet.
    std::vector<std::string> warnings;
    if (auto answering = ports_still_answering(*env, has_mail_catcher(ctx, *site)); !answering.empty()) {
        log::warn(log_target, "another program listens on the site's ports",
                  {{"site", site->name}, {"ports", fmt::format("{}", fmt::join(answering, ", "))}});
        warnings.push_back(fmt::format("another program listens on ports of {}: {}; {} cannot start until they are free",
                                       site->name, fmt::join(answering, ", "), site->name));
    }
    auto stopped = reload_site(ctx, id);
    if (!stopped) return std::unexpected(stopped.error());
    log::info(log_target, "site stopped", {{"site", stopped->name}});
    SiteView view = site_list_entry(ctx, *stopped);
    view.warnings = std::move(warnings);
    return view;
}

std::expected<SiteView, AppError> start_site(AppContext& ctx, const SiteEntry& entry) {
    return start_site(ctx, entry.id());
}

std::expected<SiteView, AppError> stop_site(AppContext& ctx, const SiteEntry& entry) {
    return stop_site(ctx, entry.id());
}

}  // namespace fennox::ops
