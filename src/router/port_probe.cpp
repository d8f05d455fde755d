/*
 * Tries a real loopback bind and sorts its errno into three answers, keeping nothing bound.
 */
#include "router/port_probe.hpp"

#include <cerrno>

#include "platform/tcp.hpp"

namespace fennox::router {

PortProbe probe_bind(std::uint16_t port) {
    switch (platform::probe_listen_addr(platform::SocketAddrV4::loopback(port))) {
        case 0: return PortProbe::Free;
        case EACCES:
        case EPERM: return PortProbe::NeedsPermission;
        // Any other errno, not only EADDRINUSE, lands here, so Router::start then reports the
        // ports occupied.
        default: return PortProbe::Busy;
    }
}

}  // namespace fennox::router
