/*
 * Opens one loopback connection, plain or over TLS, sends a HEAD request for a domain and searches
 * the response header for the route header carrying that domain. front_proxy_serves drives the
 * steps: connect, optional TLS handshake, send, then receive until the blank line, with
 * names_route judging what was collected. Handshake, request and answer share one deadline, fixed
 * once the connection is open.
 */
#include "access/proxy_answer.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "access/access_report.hpp"
#include "access/text_lines.hpp"
#include "platform/socket_addr.hpp"
#include "platform/tcp.hpp"
#include "router/router_conf.hpp"

namespace fennox::access {
namespace {

using Clock = std::chrono::steady_clock;

// More than any header our proxy or a site sends; the body is never read.
constexpr std::size_t kHeaderLimit = 64 * 1024;

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Folds only A-Z, so the result does not depend on the process locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Bounds the next blocking send or receive by what is left of the deadline; false once it passed.
bool limit_to(int fd, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    // Zero must stop here too: a zero timeval means no timeout at all to setsockopt, so the next
    // call could block forever. Otherwise 2,500,000 microseconds left become 2 s and 500,000 us.
    if (left.count() <= 0) return false;
    timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

// One connection, plain or over TLS: whole writes and reads of what arrives, each bounded by the
// deadline.
class Exchange {
public:
    // The descriptor is borrowed: the caller keeps the socket open for as long as this object is
    // used, and closes it.
    Exchange(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

    // Has to run before any data is sent, because send_all and receive choose TLS by whether ssl_
    // is set. After a false result the connection is not usable.
    bool start_tls(std::string_view server_name) {
        ctx_.reset(SSL_CTX_new(TLS_client_method()));
        if (!ctx_) return false;
        // Any certificate will do: the answer's header, not the certificate, says whose proxy it is.
        SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_NONE, nullptr);
        ssl_.reset(SSL_new(ctx_.get()));
        // OpenSSL wants a null-terminated name, which a string_view does not promise.
        const std::string name(server_name);
        if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1 || SSL_set_tlsext_host_name(ssl_.get(), name.c_str()) != 1) {
            return false;
        }
        return limit_to(fd_, deadline_) && SSL_connect(ssl_.get()) == 1;
    }

    bool send_all(std::string_view data) {
        while (!data.empty()) {
            // Set again before each write with the time still left, so a peer that accepts a few
            // bytes at a time does not get a fresh limit per write.
            if (!limit_to(fd_, deadline_)) return false;
            const long n = ssl_ ? SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()))
                                : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                // Only the plain socket call reports an interrupted call through errno in this
                // way; a failed SSL_write ends the exchange.
                if (!ssl_ && n < 0 && errno == EINTR) continue;
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // What arrives next (empty at the end of the stream or on any failure).
    std::string receive() {
        std::string chunk(4096, '\0');
        for (;;) {
            if (!limit_to(fd_, deadline_)) return {};
            const long n = ssl_ ? SSL_read(ssl_.get(), chunk.data(), static_cast<int>(chunk.size()))
                                : ::recv(fd_, chunk.data(), chunk.size(), 0);
            if (n < 0 && !ssl_ && errno == EINTR) continue;
            if (n <= 0) return {};
            chunk.resize(static_cast<std::size_t>(n));
            return chunk;
        }
    }

private:
    int fd_;
    Clock::time_point deadline_;
    // Declared before ssl_ so that it is destroyed after it.
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
    std::unique_ptr<SSL, SslFree> ssl_;
};

}  // namespace

bool names_route(std::string_view response_header, std::string_view domain) {
    bool status_line = true;
    for (const std::string_view line : split_lines(response_header)) {
        // Skips the first line only, which is the status line and not a header.
        if (std::exchange(status_line, false)) continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // The header name matches in any letter case, but the value must equal the domain exactly:
        // "Shop.test" does not match "shop.test".
        if (ascii_iequals(trim_blanks(line.substr(0, colon)), router::route_header_name) &&
            trim_blanks(line.substr(colon + 1)) == domain) {
            return true;
        }
    }
    return false;
}

bool front_proxy_serves(std::string_view domain, std::uint16_t port, bool tls, std::chrono::milliseconds answer_limit) {
    auto sock = platform::tcp_connect(platform::SocketAddrV4::loopback(port), std::chrono::milliseconds(port_probe_ms));
    if (!sock) return false;
    // The clock starts here, so time spent connecting is not taken from answer_limit.
    Exchange exchange(sock->get(), Clock::now() + answer_limit);
    if (tls && !exchange.start_tls(domain)) return false;
    const std::string request = "HEAD / HTTP/1.1\r\nHost: " + std::string(domain) +
                                "\r\nUser-Agent: fennox-access-check\r\nConnection: close\r\n\r\n";
    if (!exchange.send_all(request)) return false;

    std::string answer;
    while (answer.size() < kHeaderLimit) {
        // Searches everything received so far, since the blank line may be split between two
        // chunks.
        const auto end = answer.find("\r\n\r\n");
        if (end != std::string::npos) return names_route(std::string_view(answer).substr(0, end), domain);
        const std::string chunk = exchange.receive();
        if (chunk.empty()) break;
        answer += chunk;
    }
    // An answer cut short still counts for the header lines that did arrive whole.
    const auto last_line = answer.rfind('\n');
    return last_line != std::string::npos && names_route(std::string_view(answer).substr(0, last_line), domain);
}

}  // namespace fennox::access
