#pragma once
// The front proxy's configuration (router.conf): one server block per route keyed by the domain,
// and the page shown while a site's own web server does not answer. Rendering only reads whether
// certificate files exist; it never fails.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "router/nginx_version.hpp"
#include "router/route_entry.hpp"

namespace fennox::router {

// The response header every server of a route adds to each of its answers, holding the route's
// domain: how a check recognises this front proxy answering for a domain.
inline constexpr std::string_view route_header_name = "X-Fennox-Route";

// The path's text (invalid UTF-8 replaced by U+FFFD) with every "\" replaced by "/"; nothing else
// changes.
std::string forward_slashes(const std::filesystem::path& path);

// The one-line HTML page served with status 503 when the site's own web server does not answer.
// The domain is inserted as it is.
std::string not_running_page(std::string_view domain);

// The page served with status 503 for a host name that no route serves: fennox has no site under
// that name (starting a site would not help).
std::string unknown_site_page();

// Whether the route is served over TLS: HTTPS is on and both certificate files exist now (their
// metadata can be read; nothing is opened).
bool serves_tls(const RouteEntry& route);

// The configuration text for the routes, in their order (neither sorted nor deduplicated). The
// nginx version decides the HTTP/2 form and whether unknown TLS names are refused.
std::string render_router_conf(std::span<const RouteEntry> routes, const NginxVersion& nginx = kCurrentNginxForms);

// Whether every value of the route may go into the configuration as it is: the domain and the
// upstream host are plain host names, the certificate paths are safe configuration paths. The
// message names the route's domain.
std::expected<void, std::string> check_route(const RouteEntry& route);

}  // namespace fennox::router
