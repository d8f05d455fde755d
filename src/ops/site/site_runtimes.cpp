#include "ops/site/site_runtimes.hpp"

#include <fmt/format.h>

#include <thread>

#include "app/download_progress.hpp"
#include "ops/app_context.hpp"
#include "ops/site/runtime_check.hpp"
#include "ops/site/service_inputs.hpp"
#include "runtime/catalog.hpp"
#include "runtime/manifest.hpp"
#include "services/engines.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;
using runtime::RuntimeKind;

namespace {

// What `fennox versions` calls the list of a kind, for the kinds it lists.
std::optional<std::string_view> version_list_name(RuntimeKind kind) {
    switch (kind) {
        case RuntimeKind::Php: return "php";
        case RuntimeKind::MariaDb: return "mariadb";
        case RuntimeKind::MySql: return "mysql";
        default: return std::nullopt;
    }
}

// A version the download source does not have is the user's choice to change, not a broken download.
AppError install_error(RuntimeKind kind, std::string_view label, const runtime::RuntimeError& error) {
    if (!error.not_offered()) return runtime::to_app_error(error);
    return AppError::runtime(
        runtime::not_offered_text(label, error.where_not_offered(), version_list_name(kind).value_or("")));
}

}  // namespace

std::expected<fs::path, AppError> install_runtime_with_progress(const AppContext& ctx, RuntimeKind kind,
                                                               std::string_view version) {
    const std::string label = runtime_label(kind, version);
    // Made fresh for every install, so its first report passes the throttle at once.
    DownloadProgress progress(ctx.progress, label);
    bool fetched = false;
    auto installed = ctx.runtimes.ensure_runtime(
        kind, version, runtime::host_platform,
        [&](std::uint64_t done, std::optional<std::uint64_t> total) { progress.report(done, total); }, fetched);
    if (fetched) ctx.progress.report({"Downloaded", label, std::nullopt, true});
    if (!installed) return std::unexpected(install_error(kind, label, installed.error()));
    return std::move(*installed);
}

std::expected<void, AppError> ensure_site_runtimes(const AppContext& ctx, const Site& site) {
    auto php = install_runtime_with_progress(ctx, RuntimeKind::Php, site.php_version);
    if (!php) return std::unexpected(php.error());
    auto layout = site_php_layout(ctx, site);
    if (!layout) return std::unexpected(layout.error());
    // The test run of PHP goes on while the database runtime is made ready and tested: each is a
    // whole process start, and a site start waits for both. PHP's failure is the one reported first.
    std::expected<void, AppError> php_runs;
    std::jthread php_check([&] {
        php_runs = check_runtime_runs(*php, layout->library_path, runtime_label(RuntimeKind::Php, site.php_version));
    });
    auto db_ready = [&]() -> std::expected<void, AppError> {
        const RuntimeKind db_kind = services::is_mysql(site.db_engine) ? RuntimeKind::MySql : RuntimeKind::MariaDb;
        if (auto db = install_runtime_with_progress(ctx, db_kind, site.db_version); !db) {
            return std::unexpected(db.error());
        }
        // Built after the install: the plan names the database tools that exist.
        auto plan = site_runtime_plan(ctx, site);
        if (!plan) return std::unexpected(plan.error());
        return check_runtime_runs(plan->db_server, plan->db_library_path,
                                  fmt::format("{} {}", site.db_engine, site.db_version));
    }();
    php_check.join();
    if (!php_runs) return php_runs;
    if (!db_ready) return db_ready;

    if (auto nginx = install_runtime_with_progress(ctx, RuntimeKind::Nginx, ctx.config.default_nginx); !nginx) {
        return std::unexpected(nginx.error());
    }
    if (services::is_apache(site.web_server)) {
        auto manifest = runtime::apache_manifest();
        if (!manifest) return std::unexpected(runtime::to_app_error(manifest.error()));
        if (auto apache = install_runtime_with_progress(ctx, RuntimeKind::Apache, manifest->version); !apache) {
            return std::unexpected(apache.error());
        }
    }
    return {};
}

}  // namespace fennox::ops
