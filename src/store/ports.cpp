// Port search for new sites.
#include <algorithm>
#include <optional>

#include "platform/tcp.hpp"
#include "store/site_ports.hpp"
#include "store/store.hpp"

namespace fennox {

namespace {

// No stored site holds the port, and no program listens where the site's server would. The probe
// binds as the servers do (SO_REUSEADDR): connections of a server that ended, still in TIME_WAIT,
// keep no port from a new site.
std::expected<bool, StoreError> usable(Store& store, std::uint16_t port) {
    auto held = store.count_sites_using_port(port);
    if (!held) return std::unexpected(held.error());
    return !*held && platform::probe_listen_addr(platform::SocketAddrV4::loopback(port)) == 0;
}

// An HTTP port whose derived ports are usable as well.
std::expected<bool, StoreError> usable_http_port(Store& store, std::uint16_t http) {
    for (const auto port : http_and_derived_ports(http)) {
        auto ok = usable(store, port);
        if (!ok || !*ok) return ok;
    }
    return true;
}

}  // namespace

std::expected<std::uint16_t, StoreError> Store::find_free_port(std::uint16_t start) {
    if (start > kLastPort) return std::unexpected(StoreError::no_free_port(start, kLastPort));
    for (std::uint32_t p = std::max<std::uint32_t>(start, 1); p <= kLastPort; ++p) {
        auto ok = usable(*this, static_cast<std::uint16_t>(p));
        if (!ok) return std::unexpected(ok.error());
        if (*ok) return static_cast<std::uint16_t>(p);
    }
    return std::unexpected(StoreError::no_free_port(start, kLastPort));
}

std::expected<std::pair<std::uint16_t, std::uint16_t>, StoreError> Store::allocate_port_pair(std::uint16_t http_base,
                                                                                             std::uint16_t https_base) {
    std::optional<std::uint16_t> http;
    for (std::uint32_t p = std::max<std::uint32_t>(http_base, 1); p <= max_site_http_port && !http; ++p) {
        auto ok = usable_http_port(*this, static_cast<std::uint16_t>(p));
        if (!ok) return std::unexpected(ok.error());
        if (*ok) http = static_cast<std::uint16_t>(p);
    }
    if (!http) return std::unexpected(StoreError::no_free_port(http_base, max_site_http_port));

    const auto own = http_and_derived_ports(*http);
    // At most 65535: the HTTP port is at most max_site_http_port.
    const auto https_start = std::max<std::uint32_t>(https_base, *http + 1u);
    for (std::uint32_t p = https_start; p <= kLastPort; ++p) {
        if (std::find(own.begin(), own.end(), p) != own.end()) continue;
        auto ok = usable(*this, static_cast<std::uint16_t>(p));
        if (!ok) return std::unexpected(ok.error());
        if (*ok) return std::pair{*http, static_cast<std::uint16_t>(p)};
    }
    return std::unexpected(StoreError::no_free_port(static_cast<std::uint16_t>(https_start), kLastPort));
}

}  // namespace fennox
