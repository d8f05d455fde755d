#include "ops/site/create_site.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "app/names.hpp"
#include "ca/site_cert.hpp"
#include "ops/app_context.hpp"
#include "ops/log_target.hpp"
#include "ops/site/create_record.hpp"
#include "ops/site/site_access.hpp"
#include "ops/site/site_names.hpp"
#include "ops/site/site_runtimes.hpp"
#include "ops/site/site_services_start.hpp"
#include "ops/site/site_state.hpp"
#include "ops/site/start_stop.hpp"
#include "ops/site/wordpress_pending.hpp"
#include "ops/site/wp_version.hpp"
#include "ops/stop_point.hpp"
#include "provision/archives.hpp"
#include "provision/install.hpp"
#include "provision/site_inputs.hpp"

namespace fennox::ops {

using runtime::RuntimeKind;

namespace {

// The WordPress install values of a new site: the site's own values plus the request's
// administrator and title.
std::expected<provision::WpInstallParams, AppError> install_params(const AppContext& ctx, const Site& site,
                                                                  const std::string& wp_version,
                                                                  const CreateSiteRequest& request) {
    auto params = provision::wordpress_install_params(ctx.paths, site, wp_version, ctx.config.site_db_account);
    if (!params) return std::unexpected(provision::to_app_error(params.error()));
    params->admin_user = request.admin_user;
    params->admin_password = request.admin_password;
    params->admin_email = request.admin_email;
    params->title = request.title;
    return std::move(*params);
}

// Everything after the record, up to the installed WordPress. The record stays "stopped" when any
// of it fails.
std::expected<void, AppError> build_site(AppContext& ctx, const Site& site, const CreateSiteRequest& request) {
    auto site_dir = site_folder(ctx, site);
    if (!site_dir) return std::unexpected(site_dir.error());
    // Until WordPress is installed, a start of this site must not report it running.
    if (auto marked = mark_wordpress_pending(*site_dir); !marked) return marked;
    if (auto cert = ca::issue_site_cert(ctx.ca, ctx.ca_dir, site.domain); !cert) {
        return std::unexpected(ca::to_app_error(cert.error()));
    }
    for (auto [kind, version] : {std::pair{RuntimeKind::Php, site.php_version},
                                 std::pair{RuntimeKind::MariaDb, site.db_version},
                                 std::pair{RuntimeKind::Nginx, ctx.config.default_nginx}}) {
        if (auto installed = install_runtime_with_progress(ctx, kind, version); !installed) {
            return std::unexpected(installed.error());
        }
    }
    auto wp_cli = ctx.runtimes.ensure_runtime(RuntimeKind::WpCli, wp_cli_version, runtime::host_platform);
    if (!wp_cli) return std::unexpected(runtime::to_app_error(wp_cli.error()));

    const std::string wp_version =
        provision::resolve_wp_version(ctx.paths, request.wp_version.value_or(std::string("latest")));
    if (auto archive = provision::fetch_wordpress(ctx.progress, wp_version); !archive) {
        return std::unexpected(archive.error());
    }

    // A create stopped by a signal ends as a failed one: its record stays "stopped".
    if (auto stop = stop_point(); !stop) return stop;
    if (auto started = start_site_services(ctx, site); !started) return std::unexpected(started.error());

    auto provision_env =
        provision::provision_env(ctx.paths, site, *wp_cli, wp_version, provision::wordpress_cache_dir());
    if (!provision_env) return std::unexpected(provision::to_app_error(provision_env.error()));
    auto params = install_params(ctx, site, wp_version, request);
    if (!params) return std::unexpected(params.error());
    if (auto stop = stop_point(); !stop) return stop;
    if (auto installed = provision::install_wordpress(*provision_env, *params,
                                                      provision::WpCliTarget::of(*provision_env, *params));
        !installed) {
        return std::unexpected(provision::to_app_error(installed.error()));
    }
    return clear_wordpress_pending(*site_dir);
}

// The failure of a create, and when it ended before WordPress was installed, how to finish.
AppError failed_create(const AppContext& ctx, const Site& site, const AppError& error) {
    const auto unfinished = unfinished_create_text(ctx, site);
    if (!unfinished) return error;
    const std::string text = fmt::format("{}\n{}", error.text(), *unfinished);
    switch (error.kind()) {
        case AppError::Kind::Interrupted: return AppError::interrupted(text);
        case AppError::Kind::Provision: return AppError::provision(text);
        case AppError::Kind::Runtime: return AppError::runtime(text);
        case AppError::Kind::Service: return AppError::service(text);
        case AppError::Kind::Tls: return AppError::tls(text);
        case AppError::Kind::Internal: return AppError::internal(text);
        // The other kinds carry texts of their own form (or none); the pending text stands for itself.
        default: return error;
    }
}

}  // namespace

std::expected<SiteView, AppError> create_site(AppContext& ctx, const CreateSiteRequest& request) {
    auto site = insert_site_record(ctx, request);
    if (!site) return std::unexpected(site.error());
    if (auto built = build_site(ctx, *site, request); !built) {
        log::warn(log_target, "site creation failed", {{"site", site->name}, {"error", built.error().message()}});
        return std::unexpected(failed_create(ctx, *site, built.error()));
    }

    if (auto updated = ctx.store.update_status(site->id, SiteStatus::Running); !updated) {
        return std::unexpected(store::to_app_error(updated.error()));
    }
    // Its services ended with the command until now: a create killed before WordPress was installed
    // and the site recorded running leaves nothing of it running.
    let_services_outlive_if_running(ctx, *site);
    auto reloaded = reload_site(ctx, site->id);
    if (!reloaded) return std::unexpected(reloaded.error());

    auto warnings = ensure_site_access(ctx, *reloaded);
    if (auto tld = hsts_tld(reloaded->domain)) warnings.push_back(hsts_warning(*tld, *reloaded));
    log::info(log_target, "site created", {{"site", reloaded->name}, {"domain", reloaded->domain}});
    SiteView view = site_list_entry(ctx, *reloaded);
    view.local_address = local_address_unless_served(ctx, *reloaded);
    view.warnings = std::move(warnings);
    return view;
}

}  // namespace fennox::ops
