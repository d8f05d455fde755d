// Port search for new sites.
#include <algorithm>

#include "platform/tcp.hpp"
#include "store/store.hpp"

namespace fennox {

std::expected<std::uint16_t, StoreError> Store::find_free_port(std::uint16_t start) {
    if (start > kLastPort) return std::unexpected(StoreError::no_free_port(start, kLastPort));
    for (std::uint32_t p = std::max<std::uint32_t>(start, 1); p <= kLastPort; ++p) {
        auto used = count_sites_using_port(static_cast<std::uint16_t>(p));
        if (!used) return std::unexpected(used.error());
        if (*used) continue;
        if (platform::probe_loopback_bind(static_cast<std::uint16_t>(p)) == 0) return static_cast<std::uint16_t>(p);
    }
    return std::unexpected(StoreError::no_free_port(start, kLastPort));
}

std::expected<std::pair<std::uint16_t, std::uint16_t>, StoreError> Store::allocate_port_pair(std::uint16_t http_base,
                                                                                             std::uint16_t https_base) {
    auto http = find_free_port(http_base);
    if (!http) return std::unexpected(http.error());
    std::uint16_t next = *http == 65535 ? 65535 : static_cast<std::uint16_t>(*http + 1);
    auto https = find_free_port(std::max(https_base, next));
    if (!https) return std::unexpected(https.error());
    return std::pair{*http, *https};
}

}  // namespace fennox
