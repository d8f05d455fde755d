/*
 * Renders an address as dotted-decimal text, octets in array order, then the port.
 */
#include "platform/socket_addr.hpp"

#include <fmt/format.h>

namespace fennox::platform {

std::string SocketAddrV4::to_string() const {
    return fmt::format("{}.{}.{}.{}:{}", ip[0], ip[1], ip[2], ip[3], port);
}

}  // namespace fennox::platform
