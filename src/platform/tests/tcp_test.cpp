#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/tests/reserved_ports.hpp"
#include "platform/tcp.hpp"

using namespace fennox::platform;
using namespace std::chrono_literals;

namespace {

// A listener on a reserved port, which no test running beside this one binds, also once the listener
// is closed; closed when dropped.
struct Listener {
    Listener() : port(fennox::test_support::reserve_port()) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::listen(fd, 8);
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
    std::uint16_t port;
    int fd;
};

}  // namespace

TEST(Tcp, ConnectSucceedsOnAListenerAndIsRefusedWithout) {
    std::uint16_t port;
    {
        Listener l;
        port = l.port;
        EXPECT_EQ(tcp_connect_once(SocketAddrV4::loopback(port), 1s), 0);
    }
    EXPECT_EQ(tcp_connect_once(SocketAddrV4::loopback(port), 1s), ECONNREFUSED);
}

TEST(Tcp, ListenProbeSeesListenersButNotConnectionsInTimeWait) {
    Listener l;
    auto addr = SocketAddrV4::loopback(l.port);
    EXPECT_EQ(probe_listen_addr(addr), EADDRINUSE);

    // The server side closes first, so its end of the connection stays in TIME_WAIT on the port.
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(l.port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    int server = ::accept(l.fd, nullptr, nullptr);
    ASSERT_GE(server, 0);
    ::close(server);
    char buf;
    EXPECT_EQ(::read(client, &buf, 1), 0);
    ::close(client);
    ::close(l.fd);
    l.fd = -1;

    EXPECT_EQ(probe_listen_addr(addr), 0);
}
