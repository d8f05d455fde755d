#pragma once
// Loopback helpers of the tests: free ports picked at run time and a raw HTTP/1.0 request, so the
// request path reaches the server exactly as written (no client normalises "..").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "platform/socket_addr.hpp"
#include "platform/tcp.hpp"

namespace fennox::services::testing {

struct HttpReply {
    int status = 0;
    std::string headers;  // lower-cased
    std::string body;
};

inline std::optional<HttpReply> http_get(std::uint16_t port, const std::string& path, const std::string& host = "localhost") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return std::nullopt;
    }
    std::string raw;
    char buf[8192];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        raw.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) return std::nullopt;
    HttpReply reply;
    reply.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
    reply.headers = raw.substr(0, head_end);
    for (char& c : reply.headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.body = raw.substr(head_end + 4);
    return reply;
}

// The value of a header line (name lower-case; the value as lower-cased with the rest); empty when absent.
inline std::string header_value(const HttpReply& reply, const std::string& name) {
    std::string lines = "\r\n" + reply.headers + "\r\n";
    auto at = lines.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    at += name.size() + 4;
    return lines.substr(at, lines.find("\r\n", at) - at);
}

inline bool port_free(std::uint16_t port) {
    return platform::probe_listen_addr(platform::SocketAddrV4::loopback(port)) == 0;
}

// A web port whose derived ports (+1000 ... +4000) are free as well. Random, so tests running in
// parallel rarely meet; the supervisor refuses a port that another process took meanwhile. All five
// stay below 32768, where Linux hands out the local ports of outgoing connections.
inline std::uint16_t free_site_port() {
    static std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pick(10000, 28000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto port = static_cast<std::uint16_t>(pick(rng));
        bool ok = true;
        for (int offset = 0; offset <= 4000 && ok; offset += 1000) ok = port_free(static_cast<std::uint16_t>(port + offset));
        if (ok) return port;
    }
    return 0;
}

}  // namespace fennox::services::testing
