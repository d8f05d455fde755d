/*
 * Turns nginx's version text into three numbers and answers from them which features that version
 * has. The checks compare major, then minor, then patch as numbers, so 1.9.15 is older than
 * 1.19.4, and 0.0.0 has none of the features.
 */
#include "router/nginx_version.hpp"

#include <charconv>

namespace fennox::router {

namespace {

// Reads one decimal number at the front of `text` and removes it.
std::optional<unsigned> take_number(std::string_view& text) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for `unsigned` fails here just as missing digits do, and `text` is then
    // left as it was.
    if (ec != std::errc()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(ptr - text.data()));
    return value;
}

}  // namespace

std::optional<NginxVersion> parse_nginx_version(std::string_view text) {
    constexpr std::string_view marker = "nginx/";
    auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + marker.size());
    NginxVersion version;
    unsigned* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            // A missing dot after the first number means no version, but after the second it ends
            // a valid one: "nginx/1" gives none, "nginx/1.25" gives 1.25.0.
            if (!text.starts_with('.')) return i == 1 ? std::nullopt : std::optional(version);
            text.remove_prefix(1);
        }
        // A dot must lead to a digit, so "nginx/1.25." gives none rather than 1.25.0.
        if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
        auto number = take_number(text);
        if (!number) return std::nullopt;
        *parts[i] = *number;
    }
    return version;
}

bool uses_http2_directive(const NginxVersion& version) { return version >= NginxVersion{1, 25, 1}; }

bool has_reject_handshake(const NginxVersion& version) { return version >= NginxVersion{1, 19, 4}; }

bool has_error_log_option(const NginxVersion& version) { return version >= NginxVersion{1, 19, 5}; }

}  // namespace fennox::router
