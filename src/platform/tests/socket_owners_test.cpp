#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/tests/reserved_ports.hpp"
#include "platform/socket_owners.hpp"

using namespace fennox::platform;

namespace {

// A listener on `address` (IPv4 or IPv6 text) at a port the kernel picks, or at `port`.
struct Listener {
    explicit Listener(const std::string& address, std::uint16_t at = 0) {
        sockaddr_storage storage{};
        socklen_t len = 0;
        const bool v6 = address.find(':') != std::string::npos;
        fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(at);
            ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_port = htons(at);
            ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
            len = sizeof *a;
        }
        auto* addr = reinterpret_cast<sockaddr*>(&storage);
        ok = ::bind(fd, addr, len) == 0 && ::listen(fd, 8) == 0 && ::getsockname(fd, addr, &len) == 0;
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    ~Listener() { ::close(fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int fd = -1;
    bool ok = false;
    std::uint16_t port = 0;
};

}  // namespace

// Only a listener that a connection to 127.0.0.1 reaches, or that keeps 127.0.0.1 from being
// bound, holds the port there; one on another address of the machine does not.
TEST(ListeningSocketOwners, OnlyListenersThatTake127001Count) {
    const std::vector<uid_t> me{static_cast<uid_t>(::geteuid())};
    struct Case {
        const char* address;
        bool counts;
    };
    const Case cases[] = {
        {"127.0.0.1", true}, {"0.0.0.0", true},  {"::", true},
        {"127.0.0.2", false}, {"::1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // A reserved port: no test running beside this one listens there on any address.
        Listener listener(c.address, fennox::test_support::reserve_port());
        if (!listener.ok) {
            // A machine without IPv6 has no such address to listen on.
            EXPECT_NE(std::string(c.address).find(':'), std::string::npos) << std::strerror(errno);
            continue;
        }
        const auto owners = listening_socket_owners(listener.port);
        EXPECT_EQ(std::vector<uid_t>(owners.begin(), owners.end()),
                  c.counts ? me : std::vector<uid_t>{});
    }
}
