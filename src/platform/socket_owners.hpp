#pragma once
// Which listening sockets processes hold, read from /proc: their descriptors name socket inodes,
// /proc/net/tcp and tcp6 (of this network namespace) say which of those listen and on what port.
#include <cstdint>
#include <vector>

namespace fennox::platform {

// The TCP ports (IPv4 or IPv6, any address) on which one of the processes holds a listening
// socket, sorted, each once. Processes whose descriptors cannot be read (another user's, or gone)
// add nothing.
std::vector<std::uint16_t> listening_ports_of(const std::vector<std::uint32_t>& pids);

// The processes that hold a socket listening on TCP `port` (IPv4 or IPv6, any address), in the
// order /proc lists them. Only processes whose descriptors we may read are found (ours, or every
// one as root); none when nothing listens or the holder is another user's.
std::vector<std::uint32_t> listeners_on_port(std::uint16_t port);

// The user ids that own a TCP socket listening on 127.0.0.1:port, or on the port of every address
// (IPv4 or IPv6), sorted, each once: those whose listener answers there or keeps anyone else from
// binding it. Readable for every socket, also of processes whose descriptors are hidden (another
// user's, or one started with file capabilities).
std::vector<std::uint32_t> listening_socket_owners(std::uint16_t port);

}  // namespace fennox::platform
