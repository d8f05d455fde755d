/*
 * Turns typed text into the slug or domain of a site, and finds a stored site from what was typed.
 * Both paths decode the text to code points first, so that trimming, lower-casing and replacing
 * work on whole characters instead of bytes. The slug path reduces everything to ASCII and leaves
 * the checks for emptiness and length to site_slug. The domain path encodes back to UTF-8, then
 * checks the bytes part by part and stops at the first problem. The top-level domain lookup
 * compares exactly, so it needs a domain that is already lower-case and has no trailing dot.
 */
#include "ops/site/site_names.hpp"

#include <array>
#include <clocale>
#include <wctype.h>
#include <fmt/format.h>
#include <locale.h>
#include <vector>

#include "app/names.hpp"
#include "app/utf8.hpp"

namespace fennox::ops {

namespace {

// Decodes UTF-8; a byte that does not start a well-formed sequence stands for U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
    // The loop below reads continuation bytes without a bounds check, which holds only because
    // malformed sequences are replaced here first.
    const std::string clean = utf8_lossy(text);
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < clean.size();) {
        const auto b = static_cast<unsigned char>(clean[i]);
        // The lead byte gives the length. For "é" (C3 A9), C3 is below E0, so n is 2; C3 & 1F is
        // 3, and (3 << 6) | 29 gives E9, the code point.
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(n);
    }
    return out;
}

// The reverse of code_points for one character: U+00E9 gives C0 | 3 = C3, then 80 | 29 = A9. The
// value is not checked, so the caller must pass a valid code point.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The C library's Unicode case table, independent of the process's own locale.
locale_t unicode_ctype() {
    // Created on the first call and kept for the life of the process. Where "C.UTF-8" is not
    // available the plain "C" locale stands in, which may leave letters outside ASCII as they are.
    static const locale_t loc = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l != static_cast<locale_t>(nullptr) ? l : ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

// Unicode lower-casing of one character, which may give several (U+0130 is the one character
// whose lower case is two: "i" and U+0307).
void append_lower(std::vector<char32_t>& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
    } else if (cp == 0x130) {
        out.push_back(U'i');
        out.push_back(0x307);
    } else {
        // towlower_l returns exactly one character, which is why U+0130 needs its own branch
        // above.
        out.push_back(static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), unicode_ctype())));
    }
}

std::vector<char32_t> lower(std::string_view text) {
    std::vector<char32_t> out;
    for (char32_t cp : code_points(text)) append_lower(out, cp);
    return out;
}

// Compares fixed ranges, so the locale plays no part and "é" does not count as a letter.
bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string_view trim_ends(std::string_view text, std::string_view chars) {
    const auto first = text.find_first_not_of(chars);
    // Covers empty text and text made up of trimmed characters alone; substr would throw if it
    // were given npos as its start.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

AppError invalid(std::string text) { return AppError::validation(std::move(text)); }

std::optional<std::string> part_problem(std::string_view part) {
    if (part.empty()) return "a domain cannot have an empty part between dots";
    // The length counts bytes: 63 passes and 64 is refused.
    if (part.size() > 63) return fmt::format("\u201c{}\u201d is too long for one part of a domain", part);
    if (part.front() == '-' || part.back() == '-') {
        return fmt::format("\u201c{}\u201d cannot start or end with a hyphen", part);
    }
    for (char c : part) {
        // The bytes of a non-ASCII character are all 0x80 or above and fail here, so "café.local"
        // is refused and not converted to an ASCII form.
        if (!is_ascii_alnum(static_cast<unsigned char>(c)) && c != '-') {
            return fmt::format("\u201c{}\u201d may only contain letters, digits and hyphens", part);
        }
    }
    return std::nullopt;
}

}  // namespace

char slug_char(char32_t c) { return is_ascii_alnum(c) ? static_cast<char>(c) : '-'; }

std::string slugify(std::string_view name) {
    // White space becomes "-" and is trimmed with the hyphens, so the first trim needs no pass of
    // its own.
    std::string slug;
    // One output character for each lower-cased code point, so "é" gives one hyphen although it
    // has two bytes. U+0130 lowers to two code points, and "İzmir" therefore becomes "i-zmir".
    for (char32_t c : lower(name)) slug += slug_char(c);
    return std::string(trim_ends(slug, "-"));
}

std::expected<std::string, AppError> site_slug(std::string_view name) {
    std::string slug = slugify(name);
    // A name without an ASCII letter or digit, such as "!!!", becomes hyphens alone and is trimmed
    // to nothing.
    if (slug.empty()) return std::unexpected(invalid("invalid site name"));
    // Only the length can be wrong now: the slug holds lower-case letters, digits and hyphens alone.
    if (!names::check_site_name(slug)) {
        return std::unexpected(invalid(fmt::format(
            "invalid site name '{}': the name becomes this slug of {} characters, and a site name has at most 63",
            slug, slug.size())));
    }
    return slug;
}

// The exact match has a full pass of its own, so it wins even when a slug match stands earlier in
// the list. The result points into `sites` and is valid only while that vector lives unchanged.
const Site* site_named(const std::vector<Site>& sites, std::string_view typed) {
    for (const auto& site : sites) {
        if (site.name == typed) return &site;
    }
    const std::string slug = slugify(typed);
    for (const auto& site : sites) {
        if (site.name == slug) return &site;
    }
    return nullptr;
}

std::expected<std::string, AppError> normalize_domain(std::string_view text) {
    auto points = code_points(text);
    // White space goes before dots, so "blog.local. " loses both. In "blog.local ." the space is
    // left behind once the dot is gone, and the part check refuses it.
    std::size_t begin = 0, end = points.size();
    while (begin < end && is_unicode_space(points[begin])) ++begin;
    while (end > begin && is_unicode_space(points[end - 1])) --end;
    while (end > begin && points[end - 1] == U'.') --end;
    std::string domain;
    for (std::size_t i = begin; i < end; ++i) {
        std::vector<char32_t> lowered;
        append_lower(lowered, points[i]);
        for (char32_t c : lowered) append_utf8(domain, c);
    }

    if (domain.empty()) return std::unexpected(invalid("enter a domain"));
    // Counted in bytes after trimming and lower-casing: 253 passes.
    if (domain.size() >= 254) return std::unexpected(invalid("that domain is too long"));
    if (domain.find('.') == std::string::npos) {
        // The suggestion must itself be a domain: a name that is no valid part gets the part's problem.
        if (auto problem = part_problem(domain)) return std::unexpected(invalid(std::move(*problem)));
        return std::unexpected(invalid(fmt::format("{} has no extension \u2014 try {}.local", domain, domain)));
    }
    std::string_view rest = domain;
    while (true) {
        const auto dot = rest.find('.');
        // At the last part `dot` is npos and substr takes all that is left, so that part is
        // checked before the loop ends. "a..b" yields "a" and then an empty part, which is
        // refused.
        if (auto problem = part_problem(rest.substr(0, dot))) return std::unexpected(invalid(std::move(*problem)));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    // Resolvers and browsers take such a name for an address: no hosts line would ever be read for
    // it, and no TLS client would send it as the server name.
    if (names::reads_as_ip_address(domain)) {
        return std::unexpected(invalid(fmt::format(
            "{} would be read as an IP address, since its last part is a number \u2014 use a name such as blog.local",
            domain)));
    }
    return domain;
}

std::optional<std::string_view> hsts_tld(std::string_view domain) {
    static constexpr std::array<std::string_view, 5> tlds = {"dev", "app", "foo", "page", "new"};
    const auto dot = domain.rfind('.');
    // A domain without a dot counts as its own last part. "my.dev.local" gives "local" and matches
    // nothing.
    const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    for (std::string_view tld : tlds) {
        if (last == tld) return tld;
    }
    return std::nullopt;
}

std::string hsts_warning(std::string_view tld, const Site& site) {
    if (site.https) {
        return fmt::format("browsers force HTTPS on .{} domains \u2014 this site has HTTPS on, so it will load", tld);
    }
    return fmt::format(
        "browsers force HTTPS on .{} domains, and this site is served over HTTP, so it will not load \u2014 turn "
        "HTTPS on for it, or use a .local or .test domain",
        tld);
}

}  // namespace fennox::ops
