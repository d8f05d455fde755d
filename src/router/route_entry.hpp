#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace fennox::router {

// One route of the front proxy: requests for `domain` go to the site's own web server.
struct RouteEntry {
    // The site's domain: the server name, also shown on the not-running page.
    std::string domain;
    // Address of the site's own web server ("127.0.0.1").
    std::string upstream_host;
    // The site's certificate and private key (the certificate authority's files for the domain).
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    // The site's HTTP port; the upstream is always reached over plain HTTP.
    std::uint16_t upstream_port = 0;
    // Served over HTTPS on port 443 (when both certificate files exist), port 80 redirecting there.
    bool https = false;

    friend bool operator==(const RouteEntry&, const RouteEntry&) = default;
};

}  // namespace fennox::router
