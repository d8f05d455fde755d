#pragma once
// Host names to addresses through the system resolver (getaddrinfo: the hosts file, then whatever
// the name service switch says).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennox::platform {

// An IPv4 or IPv6 address; IPv4 uses the first four bytes.
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};

    // 127.0.0.0/8, or exactly ::1 (an IPv4-mapped address does not count).
    bool is_loopback() const;
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// The text as an address when it is one as a whole: dotted-decimal IPv4 (four parts) or the
// standard IPv6 form. No lookup happens.
std::optional<IpAddress> parse_ip_literal(std::string_view text);

// Every address the resolver gives for `host` (TCP, any family); an address literal is taken as it
// is. The call blocks as long as the resolver does. The error is the resolver's own text.
std::expected<std::vector<IpAddress>, std::string> resolve_host(const std::string& host, std::uint16_t port);

}  // namespace fennox::platform
