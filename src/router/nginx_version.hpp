#pragma once
// The nginx version decides a few forms of the configuration and of the command line.
#include <compare>
#include <optional>
#include <string_view>

namespace fennox::router {

struct NginxVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;

    friend auto operator<=>(const NginxVersion&, const NginxVersion&) = default;
};

// The version that the forms of the current nginx line follow.
inline constexpr NginxVersion kCurrentNginxForms{1, 25, 1};
// What is assumed when the executable does not tell its version: the oldest forms, which every
// nginx with HTTP/2 reads.
inline constexpr NginxVersion kUnknownNginxVersion{0, 0, 0};

// The version in the output of `nginx -v` ("nginx version: nginx/1.22.1", possibly followed by a
// vendor note); none when there is no "nginx/" followed by a version.
std::optional<NginxVersion> parse_nginx_version(std::string_view text);

// HTTP/2 is a server directive ("http2 on;") from 1.25.1; before, a parameter of `listen`.
bool uses_http2_directive(const NginxVersion& version);
// `ssl_reject_handshake` exists from 1.19.4.
bool has_reject_handshake(const NginxVersion& version);
// The "-e" option (the error log before the configuration is read) exists from 1.19.5.
bool has_error_log_option(const NginxVersion& version);

}  // namespace fennox::router
