/*
 * Each call opens its own IPv4 stream socket and hands failures back as errno values. The probe
 * goes as far as listening; the connect starts non-blocking so that poll can bound the wait, then
 * puts the socket back into blocking mode. UniqueFd closes the descriptor on every early return.
 */
#include "platform/tcp.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/fd.hpp"

namespace fennox::platform {

namespace {

sockaddr_in to_sockaddr(const SocketAddrV4& addr) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(addr.port);
    // Copied unswapped, so the four bytes must already be in network order (127, 0, 0, 1 for
    // loopback).
    std::memcpy(&sa.sin_addr.s_addr, addr.ip.data(), 4);
    return sa;
}

}  // namespace

int probe_listen_addr(const SocketAddrV4& addr) {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) return errno;
    int one = 1;
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return errno;
    sockaddr_in sa = to_sockaddr(addr);
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return errno;
    // With SO_REUSEADDR, bind can succeed beside another bound socket that starts listening only
    // afterwards; listen then reports EADDRINUSE.
    if (::listen(sock.get(), 1) != 0) return errno;
    return 0;
}

std::expected<UniqueFd, int> tcp_connect(const SocketAddrV4& addr, std::chrono::milliseconds timeout) {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock.valid()) return std::unexpected(errno);
    sockaddr_in sa = to_sockaddr(addr);
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(errno);
        pollfd pfd{sock.get(), POLLOUT, 0};
        // A negative timeout would make poll wait forever, so -5 becomes 0, a single immediate
        // check.
        int ms = static_cast<int>(timeout.count() < 0 ? 0 : timeout.count());
        int n;
        do {
            n = ::poll(&pfd, 1, ms);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return std::unexpected(errno);
        if (n == 0) return std::unexpected(ETIMEDOUT);
        int err = 0;
        socklen_t len = sizeof err;
        // The socket also turns ready when the connect failed; SO_ERROR holds the outcome, such as
        // ECONNREFUSED, or 0.
        if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(errno);
        if (err != 0) return std::unexpected(err);
    }
    const int flags = ::fcntl(sock.get(), F_GETFL);
    if (flags < 0 || ::fcntl(sock.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(errno);
    return sock;
}

int tcp_connect_once(const SocketAddrV4& addr, std::chrono::milliseconds timeout) {
    auto connected = tcp_connect(addr, timeout);
    return connected ? 0 : connected.error();
}

}  // namespace fennox::platform
