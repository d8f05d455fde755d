#include "access/front_proxy.hpp"

#include <fmt/format.h>

#include "access/run_helper.hpp"
#include "app/names.hpp"
#include "ca/ca_paths.hpp"
#include "store/store_error.hpp"

namespace fs = std::filesystem;

namespace fennox::access {
namespace {

using router::RouterError;

bool needs_permission(const RouterError& error) { return error.kind() == RouterError::Kind::NeedsPermission; }

// Asks the helper to let the front proxy's nginx bind the privileged ports; the warning when it cannot.
std::optional<std::string> grant_privileged_ports(const AccessScope& scope) {
    const auto nginx = front_proxy_nginx(scope.paths, scope.config);
    if (!nginx) return fmt::format("could not grant nginx the privileged ports: {}", nginx.error());
    const auto granted = elevate::run_helper_elevated({"allow-port-bind", "--exe", nginx->string()});
    if (!granted) return fmt::format("could not grant nginx the privileged ports: {}", granted.error().display());
    return std::nullopt;
}

}  // namespace

router::RouteEntry site_route(const Site& site, const fs::path& ca_dir) {
    router::RouteEntry route;
    route.domain = site.domain;
    route.upstream_host = "127.0.0.1";
    route.cert_file = ca::site_cert_path(ca_dir, site.domain);
    route.key_file = ca::site_key_path(ca_dir, site.domain);
    route.upstream_port = site.http_port;
    route.https = site.https;
    return route;
}

std::expected<std::vector<router::RouteEntry>, AppError> front_proxy_routes(AccessScope& scope) {
    auto sites = scope.store.list_sites();
    if (!sites) return std::unexpected(store::to_app_error(sites.error()));
    std::vector<router::RouteEntry> routes;
    routes.reserve(sites->size());
    for (const Site& site : *sites) routes.push_back(site_route(site, scope.ca_dir));
    return routes;
}

std::expected<fs::path, std::string> front_proxy_nginx(const Paths& paths, const GlobalConfig& config) {
    auto version = names::Version::parse(config.default_nginx);
    if (!version) return std::unexpected(version.error());
    return paths.nginx_dir(*version) / "nginx";
}

std::vector<std::string> ensure_front_proxy(AccessScope& scope, bool allow_elevation) {
    const auto routes = front_proxy_routes(scope);
    if (!routes) return {routes.error().message()};

    auto applied = scope.router.apply(*routes);
    if (applied) return {};
    if (!needs_permission(applied.error())) return {fmt::format("front proxy: {}", applied.error().message())};
    if (!allow_elevation) {
        return {fmt::format("{} \u2014 use \u201cFix site access\u201d to grant it (asks for your password once)",
                            applied.error().message())};
    }
    if (auto warning = grant_privileged_ports(scope)) return {std::move(*warning)};
    // Once more with the same routes; there is no third attempt.
    applied = scope.router.apply(*routes);
    if (applied) return {};
    return {fmt::format("front proxy still cannot start: {}", applied.error().message())};
}

}  // namespace fennox::access
