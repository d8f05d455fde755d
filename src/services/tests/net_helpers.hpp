#pragma once
// Loopback helpers of the tests: a raw HTTP/1.0 request, so the request path reaches the server
// exactly as written (no client normalises ".."), and who holds a port. The ports a test starts its
// servers on are reserved (store/tests/reserved_site_ports.hpp).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/reserved_ports.hpp"
#include "platform/socket_addr.hpp"
#include "platform/tcp.hpp"
#include "store/tests/reserved_site_ports.hpp"

namespace fennox::services::testing {

using test_support::listening;
using test_support::reserve_site_ports;

struct HttpReply {
    int status = 0;
    std::string headers;  // lower-cased
    std::string body;
};

// `headers`: further header lines, each ending in "\r\n".
inline std::optional<HttpReply> http_get(std::uint16_t port, const std::string& path, const std::string& host = "localhost",
                                         const std::string& headers = "") {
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
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n" + headers + "Connection: close\r\n\r\n";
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

// Whether a server could bind the port now. The check binds it for an instant: never while a server
// of the test may be binding it (wait with listening()).
inline bool port_free(std::uint16_t port) {
    return platform::probe_listen_addr(platform::SocketAddrV4::loopback(port)) == 0;
}

// Who holds a loopback TCP port: "pid N (name) state S" for each socket bound to it, read from
// /proc, so a port found busy after a stop names the process in the failure message.
inline std::string port_holders(std::uint16_t port) {
    std::map<std::string, std::string> states;  // socket inode -> TCP state (hex, as /proc shows it)
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        auto colon = local.find(':');
        if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
        states[inode] = state;
    }
    if (states.empty()) return "no socket found";
    std::string out;
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fd_ec;
        for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
            if (target.rfind("socket:[", 0) != 0) continue;
            auto found = states.find(target.substr(8, target.size() - 9));
            if (found == states.end()) continue;
            std::string name;
            std::ifstream(proc.path() / "comm") >> name;
            out += "pid " + pid + " (" + name + ") state " + found->second + "; ";
            states.erase(found);
        }
    }
    for (const auto& [inode, state] : states) out += "socket " + inode + " of no process, state " + state + "; ";
    return out;
}

}  // namespace fennox::services::testing
