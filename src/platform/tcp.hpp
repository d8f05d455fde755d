#pragma once
#include <cstdint>

namespace fennox::platform {

// Whether a TCP listener can be bound on 127.0.0.1:port right now; the probe socket is closed again
// at once. Returns 0 when it could, else the errno value of the failed bind (EADDRINUSE, EACCES, ...).
int probe_loopback_bind(std::uint16_t port);

}  // namespace fennox::platform
