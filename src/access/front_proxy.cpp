/*
 * Turns the stored sites into routes and hands them to the router. ensure_front_proxy first
 * collects the routes, replacing certificates of an earlier authority on the way, then applies
 * them; only a refusal for lack of permission can lead on to the helper and a second apply. A
 * failure to list the sites stops the run before the router is touched. Other trouble comes back
 * as warning text beside whatever could be done.
 */
#include "access/front_proxy.hpp"

#include <fmt/format.h>

#include "access/port_grant.hpp"
#include "access/run_helper.hpp"
#include "app/names.hpp"
#include "ca/ca_paths.hpp"
#include "ca/site_cert.hpp"
#include "router/router_conf.hpp"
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
    const auto granted = elevate::run_helper_elevated(allow_port_bind_args(*nginx));
    if (!granted) return fmt::format("could not grant nginx the privileged ports: {}", granted.error().display());
    return std::nullopt;
}

// Applies the routes; the one warning when the front proxy could not be brought in line.
std::optional<std::string> apply_routes(const AccessScope& scope, const std::vector<router::RouteEntry>& routes,
                                        bool allow_elevation, std::string_view site_name) {
    auto applied = scope.router.apply(routes);
    if (applied) return std::nullopt;
    // A port grant can cure only NeedsPermission, so any other error is reported here and the
    // helper is never started for it.
    if (!needs_permission(applied.error())) return fmt::format("front proxy: {}", applied.error().message());
    if (!allow_elevation) {
        return fmt::format("{} \u2014 {}", applied.error().message(),
                           port_grant_advice(site_name.empty() ? std::string_view("NAME") : site_name,
                                             scope.router.nginx_exe()));
    }
    // grant_privileged_ports returns nothing on success; a text means the ports were not granted,
    // and the second apply is skipped.
    if (auto warning = grant_privileged_ports(scope)) return warning;
    // Once more with the same routes; there is no third attempt.
    applied = scope.router.apply(routes);
    if (applied) return std::nullopt;
    return fmt::format("front proxy still cannot start: {}", applied.error().message());
}

// An HTTPS site's certificate signed by an authority that is not the current one fails every
// browser check that trusts the current one: it is issued anew. The warning says so, or why not.
std::optional<std::string> renew_stale_cert(const AccessScope& scope, const Site& site) {
    // Only an answer equal to false leads to a new certificate; whatever else comes back leaves
    // the present files alone.
    if (!site.https || ca::site_cert_signed_by(scope.ca, scope.ca_dir, site.domain) != false) return std::nullopt;
    if (auto issued = ca::issue_site_cert(scope.ca, scope.ca_dir, site.domain); !issued) {
        return fmt::format(
            "the HTTPS certificate of {} was signed by an earlier local certificate authority and could not be "
            "issued anew: {}",
            site.domain, issued.error().message());
    }
    // Success gives a text too, so a value returned from here does not by itself mean that
    // something failed.
    return fmt::format(
        "the HTTPS certificate of {} was signed by an earlier local certificate authority; a new one was issued",
        site.domain);
}

}  // namespace

router::RouteEntry site_route(const Site& site, const fs::path& ca_dir) {
    router::RouteEntry route;
    route.domain = site.domain;
    route.upstream_host = "127.0.0.1";
    // Both paths are filled in for a plain HTTP site as well, and nothing here looks whether the
    // files exist; route.https tells the two kinds of route apart.
    route.cert_file = ca::site_cert_path(ca_dir, site.domain);
    route.key_file = ca::site_key_path(ca_dir, site.domain);
    route.upstream_port = site.http_port;
    route.https = site.https;
    return route;
}

std::expected<FrontProxyRoutes, AppError> front_proxy_routes(AccessScope& scope) {
    auto sites = scope.store.list_sites();
    if (!sites) return std::unexpected(store::to_app_error(sites.error()));
    FrontProxyRoutes out;
    out.routes.reserve(sites->size());
    for (const Site& site : *sites) {
        router::RouteEntry route = site_route(site, scope.ca_dir);
        // The check comes before the renewal, so a site whose values are refused gets no
        // certificate issued for its domain. Only this site is skipped; the loop goes on with the
        // next.
        if (auto ok = router::check_route(route); !ok) {
            out.warnings.push_back(fmt::format("site {} is left out of the front proxy: {}", site.name, ok.error()));
            continue;
        }
        if (auto warning = renew_stale_cert(scope, site)) out.warnings.push_back(std::move(*warning));
        out.routes.push_back(std::move(route));
    }
    return out;
}

std::expected<fs::path, std::string> front_proxy_nginx(const Paths& paths, const GlobalConfig& config) {
    // The setting is parsed before it becomes part of a path, so a malformed version ends as an
    // error text and not as a folder name.
    auto version = names::Version::parse(config.default_nginx);
    if (!version) return std::unexpected(version.error());
    return paths.nginx_dir(*version) / "nginx";
}

std::vector<std::string> ensure_front_proxy(AccessScope& scope, bool allow_elevation, std::string_view site_name) {
    auto routes = front_proxy_routes(scope);
    // Returning here keeps a store failure from looking like an empty site list, which would be
    // applied as a proxy without routes.
    if (!routes) return {routes.error().message()};
    std::vector<std::string> warnings = std::move(routes->warnings);
    // Only the warnings member was moved from above, so routes->routes is still whole. The apply
    // warning, at most one, lands after those about single sites.
    if (auto warning = apply_routes(scope, routes->routes, allow_elevation, site_name)) warnings.push_back(std::move(*warning));
    return warnings;
}

}  // namespace fennox::access
