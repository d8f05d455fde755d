/*
 * A plain value type: four address bytes, first octet first, and the port as an ordinary number,
 * compared member by member; default-constructed it is loopback with port 0.
 */
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace fennox::platform {

// An IPv4 socket address, such as 127.0.0.1:8080.
struct SocketAddrV4 {
    std::array<std::uint8_t, 4> ip{127, 0, 0, 1};
    std::uint16_t port = 0;

    static SocketAddrV4 loopback(std::uint16_t port) { return {{127, 0, 0, 1}, port}; }
    // "127.0.0.1:8080"
    std::string to_string() const;

    friend bool operator==(const SocketAddrV4&, const SocketAddrV4&) = default;
};

}  // namespace fennox::platform
