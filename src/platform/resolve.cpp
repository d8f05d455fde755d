#include "platform/resolve.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace fennox::platform {

bool IpAddress::is_loopback() const {
    if (!v6) return bytes[0] == 127;
    static constexpr std::array<std::uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return bytes == one;
}

std::optional<IpAddress> parse_ip_literal(std::string_view text) {
    const std::string owned(text);
    if (owned.find('\0') != std::string::npos) return std::nullopt;
    IpAddress addr;
    if (::inet_pton(AF_INET, owned.c_str(), addr.bytes.data()) == 1) return addr;
    addr.v6 = true;
    if (::inet_pton(AF_INET6, owned.c_str(), addr.bytes.data()) == 1) return addr;
    return std::nullopt;
}

std::expected<std::vector<IpAddress>, std::string> resolve_host(const std::string& host, std::uint16_t port) {
    if (auto literal = parse_ip_literal(host)) return std::vector<IpAddress>{*literal};
    if (host.find('\0') != std::string::npos) return std::unexpected(std::string("invalid host name"));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return std::unexpected(std::string(::gai_strerror(rc)));
    // Frees the list on every way out, also when growing the vector throws.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    std::vector<IpAddress> out;
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        IpAddress addr;
        if (ai->ai_family == AF_INET) {
            const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            std::memcpy(addr.bytes.data(), &sa->sin_addr, 4);
        } else if (ai->ai_family == AF_INET6) {
            const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            addr.v6 = true;
            std::memcpy(addr.bytes.data(), &sa->sin6_addr, 16);
        } else {
            continue;
        }
        out.push_back(addr);
    }
    return out;
}

}  // namespace fennox::platform
