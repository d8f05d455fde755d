/*
 * Translates a stored site record into what the services need to run it: its identity and ports on
 * one side, the locations of its tools on the other. Version and name texts are parsed before they
 * become folder names, and a text that fails turns into an Internal error carrying the site's id.
 * PHP's layout feeds both halves, from the same folder and version. Optional tools, Apache and
 * Mailpit, are left out without an error when they are not there.
 */
#include "ops/site/service_inputs.hpp"

#include <fmt/format.h>

#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "runtime/debbundle.hpp"
#include "services/engines.hpp"
#include "services/tool_paths.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

// Also the name of the folder below the Mailpit directory where site_runtime_plan looks for the
// executable, so changing it changes which installation is found.
constexpr std::string_view mailpit_version = "1.28.0";

// Identifies the site by id, which stays usable when the name is the part that failed to parse.
AppError bad_record(const Site& site, std::string_view reason) {
    return AppError::internal(fmt::format("site {} has an invalid record: {}", site.id, reason));
}

// Joins the parsers, whose errors are plain strings, to this code's AppError results; the caller
// still has to test the result before using the value.
template <typename T>
std::expected<T, AppError> parsed(const Site& site, std::expected<T, std::string> value) {
    if (!value) return std::unexpected(bad_record(site, value.error()));
    return std::move(*value);
}

std::expected<fs::path, AppError> php_dir(const AppContext& ctx, const Site& site) {
    auto version = parsed(site, names::Version::parse(site.php_version));
    if (!version) return std::unexpected(version.error());
    return ctx.paths.php_dir(*version);
}

// Works on its own copy of the plan and returns nothing at the first step that fails, so the
// caller's plan never ends up with half of Apache's fields.
std::optional<services::SiteRuntimePlan> with_apache(const AppContext& ctx, services::SiteRuntimePlan plan) {
    auto version_text = runtime::apache_bundle_version(runtime::host_platform);
    if (!version_text) return std::nullopt;
    auto version = names::Version::parse(*version_text);
    if (!version) return std::nullopt;
    const fs::path root = ctx.paths.apache_dir(*version);
    std::error_code ec;
    // The folder alone is not enough: without the ".complete" marker the bundle counts as not
    // installed.
    if (!fs::exists(root / ".complete", ec)) return std::nullopt;
    auto layout = runtime::apache_layout(root);
    if (!layout) return std::nullopt;
    plan.apache = services::ApacheInstall{layout->exe, layout->modules, layout->mime_types, layout->server_root};
    plan.apache_library_path = layout->library_path;
    return plan;
}

}  // namespace

// Parsing comes first, so a version text that breaks the rule is never made into a path.
std::expected<fs::path, AppError> site_db_dir(const AppContext& ctx, const Site& site) {
    auto version = parsed(site, names::Version::parse(site.db_version));
    if (!version) return std::unexpected(version.error());
    return services::is_mysql(site.db_engine) ? ctx.paths.mysql_dir(*version) : ctx.paths.mariadb_dir(*version);
}

std::expected<runtime::debbundle::PhpLayout, AppError> site_php_layout(const AppContext& ctx, const Site& site) {
    auto folder = php_dir(ctx, site);
    if (!folder) return std::unexpected(folder.error());
    return runtime::debbundle::php_layout(*folder, site.php_version);
}

std::expected<services::SiteRuntimeEnv, AppError> site_runtime_env(const AppContext& ctx, const Site& site) {
    auto name = parsed(site, names::SiteName::parse(site.name));
    if (!name) return std::unexpected(name.error());
    auto layout = site_php_layout(ctx, site);
    if (!layout) return std::unexpected(layout.error());
    // Has to come before `port` is used: the cast to 16 bits wraps silently, so a sum of 65540
    // would become port 4. An HTTP port equal to the maximum is still accepted.
    if (site.http_port > max_site_http_port) {
        return std::unexpected(bad_record(
            site, fmt::format("HTTP port {} is above {}, so its service ports would pass 65535", site.http_port,
                              max_site_http_port)));
    }
    const auto port = [&](unsigned offset) { return static_cast<std::uint16_t>(site.http_port + offset); };

    services::SiteRuntimeEnv env;
    env.name = site.name;
    env.domain = site.domain;
    env.site_dir = ctx.paths.site_dir(*name);
    env.runtimes_dir = ctx.paths.runtimes_dir();
    env.php_version = site.php_version;
    env.db_engine = site.db_engine;
    env.db_version = site.db_version;
    env.db_name = site.db_name;
    env.db_user = ctx.config.site_db_account;
    // One setting is both user and password. login_link passes the same setting to the WordPress
    // install parameters, so a change made only here would let the two differ.
    env.db_password = ctx.config.site_db_account;
    env.web_server = site.web_server;
    env.php_extension_dir = layout->extension_dir;
    env.http_port = site.http_port;
    env.php_port = port(php_port_offset);
    env.db_port = port(db_port_offset);
    env.smtp_port = port(smtp_port_offset);
    env.mail_ui_port = port(mail_ui_port_offset);
    // Comes from the same layout as the plan's `php_cgi`, so the flag is true exactly when the
    // plan has a php-cgi path.
    env.fastcgi = layout->cgi.has_value();
    env.https = site.https;
    return env;
}

std::expected<services::SiteRuntimePlan, AppError> site_runtime_plan(const AppContext& ctx, const Site& site) {
    auto php_folder = php_dir(ctx, site);
    if (!php_folder) return std::unexpected(php_folder.error());
    auto db_folder = site_db_dir(ctx, site);
    if (!db_folder) return std::unexpected(db_folder.error());
    // The configuration's versions passed the version rule when it was read.
    auto nginx_version = parsed(site, names::Version::parse(ctx.config.default_nginx));
    if (!nginx_version) return std::unexpected(nginx_version.error());

    const auto layout = runtime::debbundle::php_layout(*php_folder, site.php_version);
    // Gives the base plan, whose PHP fields are then overwritten from the layout; the assignments
    // below have to stay after this call.
    auto plan = services::runtime_tool_paths(*php_folder, *db_folder, site.db_engine,
                                             ctx.paths.nginx_dir(*nginx_version));
    plan.php = layout.exe;
    plan.php_cgi = layout.cgi;
    plan.php_library_path = layout.library_path;
    // Both engines: a server built for another release of the system (MariaDB 10.5 of Debian 11
    // on Debian 12, MySQL's generic build) brings the libraries the system lacks in its own folder.
    plan.db_library_path = runtime::runtime_library_path(*db_folder);
    // Comes after the library paths are set because the result replaces the whole plan:
    // with_apache returns a copy of the plan as it stands here, and a field set only on another
    // copy would be lost.
    if (auto apache = with_apache(ctx, plan)) plan = std::move(*apache);

    const fs::path mailpit = ctx.paths.mailpit_dir() / mailpit_version / ("mailpit" + std::string(services::kExeSuffix));
    std::error_code ec;
    // With an error code given, exists() answers false instead of throwing, so a path that cannot
    // be examined leaves the plan without a mail catcher and the call still succeeds.
    if (fs::exists(mailpit, ec)) plan.mailpit = mailpit;
    return plan;
}

std::expected<ServiceInputs, AppError> service_inputs(const AppContext& ctx, const Site& site) {
    // The env goes first, so a record with both a bad name and a bad database version is reported
    // for its name.
    auto env = site_runtime_env(ctx, site);
    if (!env) return std::unexpected(env.error());
    auto plan = site_runtime_plan(ctx, site);
    if (!plan) return std::unexpected(plan.error());
    return ServiceInputs{std::move(*env), std::move(*plan)};
}

}  // namespace fennox::ops
