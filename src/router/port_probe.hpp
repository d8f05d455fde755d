#pragma once
#include <cstdint>

namespace fennox::router {

enum class PortProbe {
    Free,             // a listener could be bound
    Busy,             // the bind failed for any reason but missing permission
    NeedsPermission,  // the bind was refused for lack of permission
};

// Binds a TCP listener on 127.0.0.1:port the way nginx does (SO_REUSEADDR, so connections of an
// earlier server in TIME_WAIT do not count) and closes it at once.
PortProbe probe_bind(std::uint16_t port);

}  // namespace fennox::router
