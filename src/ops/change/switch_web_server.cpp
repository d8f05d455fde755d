/*
 * Switches a site between nginx and Apache by trying the new server before recording it.
 * switch_web_server stops the old services, starts the new ones from a changed copy of the record,
 * and stores the choice only when that start succeeds. When it fails, put_old_server_back rebuilds
 * the old setup from the untouched record and reports the status to store. The trial also runs for
 * a site that was not running, which is stopped again at the end.
 */
#include "ops/change/switch_web_server.hpp"
#include "ops/site/site_processes.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/entrance/site_entry.hpp"
#include "ops/log_target.hpp"
#include "ops/site/service_inputs.hpp"
#include "ops/site/site_access.hpp"
#include "ops/site/site_runtimes.hpp"
#include "ops/site/site_services_start.hpp"
#include "ops/site/site_state.hpp"
#include "ops/site/start_stop.hpp"
#include "ops/stop_point.hpp"
#include "runtime/debbundle.hpp"
#include "services/site_config.hpp"
#include "services/site_services.hpp"

namespace fennox::ops {

namespace {

// Strips whitespace at both ends and lowers ASCII letters only, whatever the locale. For "
// Apache\n" the first kept index is 2 and the last 7, so 7 - 2 + 1 = 6 characters remain:
// "apache". Text of whitespace alone gives an empty string, which parse_web_server rejects.
std::string trimmed_lower(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) return {};
    text = text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The site's services with the old server again after the new one failed: its configuration files
// written back, and for a site that was running every service started with it. Returns the status
// the site ends with and, when even the old server did not start, why.
std::pair<SiteStatus, std::string> put_old_server_back(AppContext& ctx, const Site& old, bool was_running) {
    auto inputs = service_inputs(ctx, old);
    if (!inputs) return {SiteStatus::Error, inputs.error().message()};
    const auto& [env, plan] = *inputs;
    // What the failed start left is stopped; the old server's files replace the new server's.
    (void)end_site_processes(ctx, old, env);
    // Nothing is started here, so the status is stopped even when the files cannot be written; the
    // text carries that failure to the caller.
    if (!was_running) {
        if (auto written = services::write_site_config(env, plan); !written) {
            return {SiteStatus::Stopped, written.error().message()};
        }
        return {SiteStatus::Stopped, {}};
    }
    // Starts from the old record's inputs. If this fails too, neither server is up, hence the
    // error status.
    if (auto started = bring_up_services(ctx, old, env, plan); !started) {
        return {SiteStatus::Error, started.error().message()};
    }
    return {SiteStatus::Running, {}};
}

}  // namespace

// Returns the one spelling that is stored: "httpd" becomes "apache". Callers compare the result
// with the record directly, so an alias must not get through.
std::expected<std::string, AppError> parse_web_server(std::string_view text) {
    std::string server = trimmed_lower(text);
    if (server == "nginx") return server;
    if (server == "apache" || server == "httpd") return std::string("apache");
    return std::unexpected(AppError::validation(fmt::format("{} is not a web server Fennox can run \u2014 choose nginx or apache", server)));
}

// Expects the stored spelling; anything but "apache" is labelled nginx.
std::string_view web_server_label(std::string_view stored) { return stored == "apache" ? "Apache" : "nginx"; }

std::expected<SiteView, AppError> switch_web_server(AppContext& ctx, const SiteEntry& entry, std::string_view server) {
    const std::int64_t id = entry.id();
    const Site* site = &entry.site();
    auto chosen = parse_web_server(server);
    if (!chosen) return std::unexpected(chosen.error());
    // Both sides use the stored spelling, so "HTTPD" on an Apache site counts as no change and its
    // services are not touched.
    if (*chosen == site->web_server) return site_view_with_wp_version(ctx, *site);

    const bool was_running = site->status == SiteStatus::Running;
    const std::string_view label = web_server_label(*chosen);
    ctx.progress.begin("Switching to", std::string(label));
    // Apache is installed while the old server still runs, so a failed download costs no downtime.
    // The nginx choice has no install step here.
    if (*chosen == "apache") {
        auto manifest = runtime::apache_manifest();
        if (!manifest) return std::unexpected(runtime::to_app_error(manifest.error()));
        if (auto apache = install_runtime_with_progress(ctx, runtime::RuntimeKind::Apache, manifest->version); !apache) {
            return std::unexpected(apache.error());
        }
    }

    // The last stop point in this function, placed before the services go down: after it, the
    // switch runs on to success or to the rollback.
    if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());
    ctx.progress.begin("Stopping", site->name);
    auto old_env = site_runtime_env(ctx, *site);
    if (!old_env) return std::unexpected(old_env.error());
    // Unlike the start at the end, this does not depend on the stored status, because the trial
    // below starts services for a stopped site as well.
    if (auto stopped = stop_site_everywhere(ctx, *site, *old_env); !stopped) return std::unexpected(stopped.error());

    // The new server is proven before it is stored: a run killed meanwhile leaves the record on
    // the old server, which the next start brings back.
    ctx.progress.begin("Writing configuration for", std::string(label));
    // Only this copy names the new server. `*site` keeps the old one, and the rollback relies on
    // that.
    Site candidate = *site;
    candidate.web_server = *chosen;
    auto inputs = service_inputs(ctx, candidate);
    if (!inputs) return std::unexpected(inputs.error());
    // Success here is the proof the switch waits for, so a server that cannot serve the site is
    // found out now rather than at the next start of a stopped site.
    if (auto started = bring_up_services(ctx, candidate, inputs->env, inputs->plan); !started) {
        auto [status, old_failure] = put_old_server_back(ctx, *site, was_running);
        // The rollback decides the status: running or error for a site that ran before, stopped
        // for one that did not, or error when its inputs could not be built. If this write fails,
        // its error replaces the start's.
        if (auto updated = ctx.store.update_status(id, status); !updated) {
            return std::unexpected(store::to_app_error(updated.error()));
        }
        std::string cause = started.error().text();
        // When both servers fail, the text names both causes: "{new cause}; nginx did not start
        // again either: {old cause}" for a switch from nginx to Apache.
        if (!old_failure.empty()) cause += fmt::format("; {} did not start again either: {}", site->web_server, old_failure);
        log::warn(log_target, "web server switch rolled back",
                  {{"site", site->name}, {"server", *chosen}, {"error", cause}});
        return std::unexpected(AppError::service(
            fmt::format("{} could not serve this site, so it was left on {}. ({})", label, site->web_server, cause)));
    }

    // From here on the record names the new server, and later failures return without going back
    // to the old one.
    if (auto updated = ctx.store.update_web_server(id, *chosen); !updated) {
        return std::unexpected(store::to_app_error(updated.error()));
    }
    std::vector<std::string> warnings;
    if (was_running) {
        if (auto updated = ctx.store.update_status(id, SiteStatus::Running); !updated) {
            return std::unexpected(store::to_app_error(updated.error()));
        }
        // Site access has to be set up from the new record, since `*site` still names the old
        // server. What it reports ends up as warnings in the view, not as a failed switch.
        auto fresh = reload_site(ctx, id);
        if (!fresh) return std::unexpected(fresh.error());
        warnings = ensure_site_access(ctx, *fresh);
    } else if (auto stopped = stop_site(ctx, id); !stopped) {
        // The record stays stopped; what the trial of the new server left running is named.
        return std::unexpected(stopped.error());
    }
    // Read again after the status and server writes, so the view matches the store in both
    // branches.
    auto switched = reload_site(ctx, id);
    if (!switched) return std::unexpected(switched.error());
    log::info(log_target, "web server switched", {{"site", switched->name}, {"server", *chosen}});
    ctx.progress.done("Now served by", std::string(label));
    SiteView view = site_view_with_wp_version(ctx, *switched);
    view.warnings = std::move(warnings);
    return view;
}

}  // namespace fennox::ops
