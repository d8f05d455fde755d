#include "provision/url_rewrite.hpp"

#include <fmt/format.h>

namespace fennox::provision {

namespace {

// What may follow a host without ending it: another character of a host name (bytes of a
// non-ASCII name included), or a dot that starts another label. Anything else (a slash, an
// escaped slash's backslash, a port's colon, "?", "#", a quote, white space, markup, the end of
// the text, a dot that ends a sentence) ends the host.
constexpr std::string_view kHostGoesOn = "(?![A-Za-z0-9_\\x80-\\xff-]|\\.[A-Za-z0-9_\\x80-\\xff-])";

// The two slashes after a scheme, as written or escaped by JSON ("\/\/"), captured so the
// replacement writes them back the same way.
constexpr std::string_view kSlashes = "(//|\\\\/\\\\/)";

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

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// `before` followed by the host in both forms of the slashes, in lower case.
std::vector<std::string> slash_needles(std::string_view before, std::string_view host) {
    return {lower(fmt::format("{}//{}", before, host)), lower(fmt::format("{}\\/\\/{}", before, host))};
}

}  // namespace

std::vector<UrlRewrite> site_link_rewrites(std::string_view old_domain, std::string_view domain, bool https) {
    const std::string_view scheme = https ? "https" : "http";
    const std::string_view other = https ? "http" : "https";
    const bool moved = lower(old_domain) != lower(domain);

    // Unmatched groups are empty in a replacement, so one replacement serves both alternatives.
    UrlRewrite to_site;
    auto needles = slash_needles(fmt::format("{}:", other), domain);
    if (moved) {
        to_site.pattern = fmt::format("(?i)(?:https?:{}{}|{}:{}{}){}", kSlashes, literal(old_domain), other, kSlashes,
                                      literal(domain), kHostGoesOn);
        to_site.replacement = fmt::format("{}:${{1}}${{2}}{}", scheme, domain);
        auto old_needles = slash_needles(":", old_domain);
        needles.insert(needles.end(), old_needles.begin(), old_needles.end());
    } else {
        to_site.pattern = fmt::format("(?i){}:{}{}{}", other, kSlashes, literal(domain), kHostGoesOn);
        to_site.replacement = fmt::format("{}:${{1}}{}", scheme, domain);
    }
    to_site.needles = std::move(needles);
    std::vector<UrlRewrite> rewrites{std::move(to_site)};
    if (moved) {
        rewrites.push_back({fmt::format("(?i){}{}{}", kSlashes, literal(old_domain), kHostGoesOn),
                            fmt::format("${{1}}{}", domain), slash_needles("", old_domain)});
    }
    return rewrites;
}

}  // namespace fennox::provision
