#pragma once
// The ports a site holds on 127.0.0.1: the two stored with it (HTTP and HTTPS) and those its
// services take at fixed distances above its HTTP port. The one place those distances are written.
#include <array>
#include <cstdint>

namespace fennox {

inline constexpr std::uint16_t php_port_offset = 1000;
inline constexpr std::uint16_t db_port_offset = 2000;
inline constexpr std::uint16_t smtp_port_offset = 3000;
inline constexpr std::uint16_t mail_ui_port_offset = 4000;

// PHP, database, mail catcher's SMTP and its web interface, in this order.
inline constexpr std::array<std::uint16_t, 4> derived_port_offsets = {php_port_offset, db_port_offset,
                                                                      smtp_port_offset, mail_ui_port_offset};

// The highest HTTP port a site may have: its derived ports stay at or below 65535.
inline constexpr std::uint16_t max_site_http_port = 65535 - mail_ui_port_offset;

// The HTTP port and the ports derived from it, in the order above. `http_port` is at most
// max_site_http_port.
constexpr std::array<std::uint16_t, 5> http_and_derived_ports(std::uint16_t http_port) {
    std::array<std::uint16_t, 5> ports{http_port};
    for (std::size_t i = 0; i < derived_port_offsets.size(); ++i) {
        ports[i + 1] = static_cast<std::uint16_t>(http_port + derived_port_offsets[i]);
    }
    return ports;
}

}  // namespace fennox
