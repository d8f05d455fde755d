#pragma once
#include <chrono>
#include <cstdint>
#include <expected>

#include "platform/fd.hpp"

#include "platform/socket_addr.hpp"

namespace fennox::platform {

// Whether a listener could be bound on `addr` the way servers bind (SO_REUSEADDR, so connections of
// an earlier server still in TIME_WAIT do not count). Returns 0 when it could, else the errno value;
// EADDRINUSE means another socket listens there.
int probe_listen_addr(const SocketAddrV4& addr);

// A TCP connection to `addr`, established within `timeout`; the socket is blocking and
// close-on-exec. The error is the errno value of the failure (ECONNREFUSED, ETIMEDOUT, ...).
std::expected<UniqueFd, int> tcp_connect(const SocketAddrV4& addr, std::chrono::milliseconds timeout);

// One TCP connection attempt to `addr`, given up after `timeout`. On success the connection is
// closed at once without sending anything. Returns 0 or the errno value of the failure
// (ECONNREFUSED, ETIMEDOUT, ...).
int tcp_connect_once(const SocketAddrV4& addr, std::chrono::milliseconds timeout);

}  // namespace fennox::platform
