#pragma once
// Bringing the front proxy in line with the stored sites, and asking the helper for the privileged
// ports when the user allows it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_scope.hpp"
#include "app/app_error.hpp"
#include "app/global_config.hpp"
#include "app/paths.hpp"
#include "router/route_entry.hpp"
#include "store/records.hpp"

namespace fennox::access {

// The site's route: its domain to 127.0.0.1 on its HTTP port, with the certificate authority's
// certificate and key files of the domain, over HTTPS when the site says so.
router::RouteEntry site_route(const Site& site, const std::filesystem::path& ca_dir);

// The routes of the stored sites, and what was said about them on the way.
struct FrontProxyRoutes {
    std::vector<router::RouteEntry> routes;
    std::vector<std::string> warnings;
};

// One route per stored site, stopped ones included, in the store's order (by name). A site whose
// stored values may not go into the configuration is left out with a warning naming it; the others
// are routed all the same. An HTTPS site whose certificate was signed by an earlier certificate
// authority (the authority was made anew when one of its files went missing) gets a new one from
// the current authority first, with a warning saying so. Internal with the store's text when the
// sites cannot be listed.
std::expected<FrontProxyRoutes, AppError> front_proxy_routes(AccessScope& scope);

// The nginx the front proxy runs: the configured default version's folder in the runtime cache,
// then "nginx". The version rule's text when the configured version is not a valid version.
std::expected<std::filesystem::path, std::string> front_proxy_nginx(const Paths& paths, const GlobalConfig& config);

// Applies the route list (front_proxy_routes' warnings come first). When binding 80/443 was
// refused for lack of permission: without `allow_elevation` one warning saying how to grant it
// (port_grant_advice for `site_name`, "NAME" when none is given, and the router's nginx); with it, the helper's
// allow-port-bind for the front proxy's nginx, then one more apply. Returns the warnings (empty
// when all went well).
std::vector<std::string> ensure_front_proxy(AccessScope& scope, bool allow_elevation, std::string_view site_name = {});

}  // namespace fennox::access
