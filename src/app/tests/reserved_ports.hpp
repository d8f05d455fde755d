#pragma once
// Loopback ports that a test lets a server bind: a real server, a stand-in, a listener playing
// another program, or the program under test searching from a base. Tests run side by side
// (ctest -j), and a port that was only seen free can be taken by another test before its server
// binds it. So every such port comes from here, reserved for the rest of the test process's life.
//
// A port is reserved by holding the name "fennox-test-port-N" in the abstract unix-socket
// namespace: one process at a time holds a name, and the kernel lets it go when the process ends,
// however it ends, with nothing left on disk. The name is taken first and the port checked free only
// then, so no test binds a port another one holds, not even for that check. Free means that nothing
// at all is bound there, not even a connection in TIME_WAIT, so a stand-in that binds without
// SO_REUSEADDR gets it too. Names belong to a network namespace, as ports do: a test in a private
// one has both to itself.
//
// The ports come from 24000-32767, less any part of it inside the kernel's ephemeral range
// (/proc/sys/net/ipv4/ip_local_port_range), where the kernel picks the local port of every outgoing
// connection and of a socket bound to port 0 without asking anyone. Below 24000 lie the fixed ports
// of the sites that tests only store, whose ports the program under test looks at (a stop probes
// them): no test's server binds those.
//
// A test waits for its server with listening(), never by binding the port to see whether it is
// taken: a socket bound for an instant while the server starts makes the server's own bind fail.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/socket_owners.hpp"

namespace fennox::test_support {

namespace reserved_ports_detail {

inline constexpr std::uint32_t kFirst = 24000;
inline constexpr std::uint32_t kLast = 32767;

struct PortRange {
    std::uint32_t first;
    std::uint32_t last;
};

inline PortRange ephemeral_range() {
    std::uint32_t first = 0, last = 0;
    if (std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first >> last && first <= last) return {first, last};
    return {32768, 60999};  // Linux's default
}

inline bool in_pool(std::uint32_t port, const PortRange& ephemeral) {
    return port >= kFirst && port <= kLast && (port < ephemeral.first || port > ephemeral.last);
}

// The descriptor that holds the name of `port`, or -1 when a process (this one too) holds it.
inline int hold_name(std::uint32_t port) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const std::string name = "fennox-test-port-" + std::to_string(port);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path + 1, name.data(), name.size());  // sun_path[0] stays 0: abstract
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), size) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether a listener can be bound on 127.0.0.1:port without SO_REUSEADDR: no socket of any kind
// is bound there, on 127.0.0.1 or on every address.
inline bool nothing_bound(std::uint32_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A listener that never took a connection leaves nothing behind when it closes.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

}  // namespace reserved_ports_detail

// The ports base + offset, one for every offset, each free now and reserved for this process until
// it ends; all of them or none, so blocks of other shapes never share a port with it. The base, or
// 0 with a test failure when no such block was free.
inline std::uint16_t reserve_port_block(std::span<const std::uint16_t> offsets) {
    using namespace reserved_ports_detail;
    static std::mutex mutex;
    static std::mt19937 rng(std::random_device{}());
    const std::lock_guard lock(mutex);
    const PortRange ephemeral = ephemeral_range();
    const std::uint32_t span = offsets.empty() ? 0 : *std::ranges::max_element(offsets);
    if (kFirst + span <= kLast) {
        std::uniform_int_distribution<std::uint32_t> pick(kFirst, kLast - span);
        for (int attempt = 0; attempt < 2000; ++attempt) {
            const std::uint32_t base = pick(rng);
            if (!std::ranges::all_of(offsets, [&](std::uint16_t offset) { return in_pool(base + offset, ephemeral); })) {
                continue;
            }
            std::vector<int> held;
            bool free = true;
            for (std::uint16_t offset : offsets) {
                const int fd = hold_name(base + offset);
                if (fd >= 0) held.push_back(fd);
                free = fd >= 0 && nothing_bound(base + offset);
                if (!free) break;
            }
            // The names of a block handed out stay held: their descriptors are never closed.
            if (free) return static_cast<std::uint16_t>(base);
            for (int fd : held) ::close(fd);
        }
    }
    ADD_FAILURE() << "no block of " << offsets.size() << " free test ports spanning " << span << " in " << kFirst
                  << "-" << kLast << " outside the kernel's ephemeral range " << ephemeral.first << "-"
                  << ephemeral.last;
    return 0;
}

// One port, free now and reserved for this process; 0 with a test failure when none was free.
inline std::uint16_t reserve_port() {
    static constexpr std::uint16_t just_the_port[] = {0};
    return reserve_port_block(just_the_port);
}

// Whether something listens on 127.0.0.1:port (or on the port of every address), read from /proc:
// binds nothing, so a server that is starting there meets no socket of the test's.
inline bool listening(std::uint16_t port) { return !platform::listening_socket_owners(port).empty(); }

}  // namespace fennox::test_support
