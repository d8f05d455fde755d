#include "provision/url_rewrite.hpp"

#include <fmt/format.h>

namespace fennox::provision {

namespace {

// What may follow a host without ending it: another character of a host name (bytes of a
// non-ASCII name included), or a dot that starts another label. Anything else (a slash, a port's
// colon, "?", "#", a quote, white space, markup, the end of the text, a dot that ends a sentence)
// ends the host.
constexpr std::string_view kHostGoesOn = "(?![A-Za-z0-9_\\x80-\\xff-]|\\.[A-Za-z0-9_\\x80-\\xff-])";

// The text as a pattern that matches it literally: every character but letters and digits
// escaped, which PCRE reads as the character itself.
std::string literal(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

UrlRewrite host_rewrite(std::string_view from, std::string_view to) {
    return {fmt::format("//{}{}", literal(from), kHostGoesOn), fmt::format("//{}", to)};
}

UrlRewrite scheme_rewrite(std::string_view domain, bool https) {
    return {fmt::format("{}://{}{}", https ? "http" : "https", literal(domain), kHostGoesOn),
            fmt::format("{}://{}", https ? "https" : "http", domain)};
}

std::vector<UrlRewrite> site_link_rewrites(std::string_view old_domain, std::string_view domain, bool https) {
    std::vector<UrlRewrite> rewrites;
    if (old_domain != domain) rewrites.push_back(host_rewrite(old_domain, domain));
    rewrites.push_back(scheme_rewrite(domain, https));
    return rewrites;
}

}  // namespace fennox::provision
