#pragma once
// Whether the front proxy of this machine's fennox answers for a domain: not only that something
// accepts connections on the port, but that the answer to a request for the domain comes from one
// of the proxy's routes (each adds a header naming its domain, see router_conf.hpp).
#include <chrono>
#include <cstdint>
#include <string_view>

namespace fennox::access {

// How long the answer to that request may take once connected: it passes through to the site's
// own web server.
inline constexpr std::chrono::milliseconds proxy_answer_limit{5000};

// Connects to 127.0.0.1:port (within the reachability probe's 700 ms), asks "HEAD /" with the
// domain as Host (over TLS, with the domain as server name and no certificate check, when `tls`),
// and reads the answer's header: true when it holds the route header with exactly the domain.
// Any failure, another web server's answer, or the proxy's answer for a name it has no route for
// gives false.
bool front_proxy_serves(std::string_view domain, std::uint16_t port, bool tls,
                        std::chrono::milliseconds answer_limit = proxy_answer_limit);

// Whether an HTTP response header (status line and header lines, CRLF or LF) holds the route header
// (name in any letter case) whose value, without surrounding blanks, is the domain.
bool names_route(std::string_view response_header, std::string_view domain);

}  // namespace fennox::access
