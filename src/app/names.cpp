/*
 * Each check compares bytes with ASCII ranges and returns either nothing or a message that quotes
 * the text and states the rule. Domain text is meant to go through normalize_domain first, since
 * the label rule refuses capitals and a trailing dot. check_domain then adds the IP address rule
 * on top of the labels, while check_host and check_recorded_domain stop at the labels.
 * SiteName::parse and Version::parse run their check before they build the object, so a value of
 * either type is proof that its text passed.
 */
#include "app/names.hpp"

#include <fmt/format.h>

namespace fennox::names {

namespace {

// Plain range tests do not depend on the locale, and a byte above 0x7f fails both ranges whether
// char is signed or not.
bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Check check_site_name(std::string_view name) {
    bool ok = !name.empty() && name.size() <= 63;
    // Once false, ok stays false. A hyphen may stand anywhere, so "-a" passes here although
    // host_labels_ok refuses it as a label.
    for (char c : name) ok = ok && (is_lower_alnum(c) || c == '-');
    if (!ok) {
        return std::unexpected(fmt::format(
            "invalid site name '{}': use 1 to 63 characters of lower-case letters, digits and hyphens", name));
    }
    return {};
}

namespace {

// Lower-case labels of a-z, 0-9 and '-', joined by '.', each 1 to 63 bytes and neither starting
// nor ending with '-', 253 bytes at most.
bool host_labels_ok(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    size_t start = 0;
    while (true) {
        size_t dot = host.find('.', start);
        // Without a further dot the count is npos and substr takes the rest. For "a.bc" the labels
        // are "a" (start 0, dot 1) and "bc" (start 2, no dot).
        std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // The empty test must come first, because front() and back() need at least one byte. It
        // also refuses ".a", "a..b" and "a.".
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (!is_lower_alnum(c) && c != '-') return false;
        }
        if (dot == std::string_view::npos) return true;
        // At most this equals the size, as after "a.", where substr still works and gives the
        // empty label that is refused above.
        start = dot + 1;
    }
}

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool reads_as_ip_address(std::string_view host) {
    // "10.0.0.1." is the same address.
    if (host.ends_with('.')) host.remove_suffix(1);
    const size_t dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    // An empty last label, as in "" or "a..", would pass the digit loop below without a single
    // test and count as a number.
    if (last.empty()) return false;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        // A bare "0x" leaves nothing to test and so counts as a number too.
        last.remove_prefix(2);
        for (char c : last) {
            if (!is_hex_digit(c)) return false;
        }
        return true;
    }
    for (char c : last) {
        if (!is_digit(c)) return false;
    }
    return true;
}

namespace {

// The label rule, its message naming the text as `what` ("host", "domain").
Check check_labels(std::string_view what, std::string_view text) {
    if (!host_labels_ok(text)) {
        return std::unexpected(fmt::format(
            "invalid {} '{}': use lower-case host name labels of letters, digits and hyphens, joined by dots", what,
            text));
    }
    return {};
}

}  // namespace

Check check_host(std::string_view host) { return check_labels("host", host); }

Check check_recorded_domain(std::string_view domain) { return check_labels("domain", domain); }

Check check_domain(std::string_view domain) {
    // The labels come first, so the address test sees only well-formed lower-case text, and a
    // malformed name gets the message about labels.
    if (auto ok = check_recorded_domain(domain); !ok) return ok;
    if (reads_as_ip_address(domain)) {
        return std::unexpected(fmt::format(
            "invalid domain '{}': a name whose last part is a number is read as an IP address, not a domain",
            domain));
    }
    return {};
}

std::string normalize_domain(std::string_view domain) {
    std::string out(domain);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Only one dot goes: "a.local.." becomes "a.local.", whose empty last label check_domain then
    // refuses.
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

namespace {

// Dot-separated runs of digits, 64 bytes at most.
bool is_version_number(std::string_view version) {
    bool ok = !version.empty() && version.size() <= 64;
    // True at the start and after each dot, when a digit has to follow. ".8" and "8..3" fail at
    // the dot that comes too early, and "8." fails at the end because the flag is still set. With
    // no slash and no ".." possible, a version stays a single path component.
    bool need_digit = true;
    for (char c : version) {
        if (is_digit(c)) {
            need_digit = false;
        } else if (c == '.' && !need_digit) {
            need_digit = true;
        } else {
            ok = false;
        }
    }
    return ok && !need_digit;
}

bool is_version_alias(std::string_view version) { return version == "latest" || version == "nightly"; }

// The rule's message, with examples of the kind of version asked for.
Check invalid_version(std::string_view version, std::string_view examples) {
    return std::unexpected(fmt::format("invalid version '{}': use numbers separated by dots, such as {}", version, examples));
}

}  // namespace

Check check_version(std::string_view version) {
    // Aliases match exactly, so "Latest" goes on to the number rule and is refused.
    if (is_version_alias(version)) return {};
    return check_version_number(version);
}

Check check_version_number(std::string_view version) {
    if (!is_version_number(version)) return invalid_version(version, "8.3 or 11.8.8");
    return {};
}

Check check_wordpress_version(std::string_view version) {
    if (is_version_alias(version) || is_version_number(version)) return {};
    return invalid_version(version, "6.8.2, or latest");
}

Check check_db_name(std::string_view name) {
    bool ok = !name.empty() && name.size() <= 64;
    for (char c : name) ok = ok && (is_lower_alnum(c) || (c >= 'A' && c <= 'Z') || c == '_');
    if (!ok) {
        return std::unexpected(fmt::format(
            "invalid database name '{}': use 1 to 64 characters of letters, digits and underscores", name));
    }
    return {};
}

Check check_theme_name(std::string_view name) {
    // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61) and leaves digits as they are, so one test
    // covers both cases of letter. It also turns the control bytes 0x10 to 0x19 into digits, which
    // the loop below still refuses. The size tests stand first because front() needs a byte.
    bool ok = !name.empty() && name.size() <= 64 && is_lower_alnum(static_cast<char>(name.front() | 0x20));
    for (char c : name) ok = ok && (is_lower_alnum(c) || (c >= 'A' && c <= 'Z') || c == '-' || c == '_');
    if (!ok) {
        return std::unexpected(fmt::format(
            "invalid theme name '{}': use 1 to 64 letters, digits, hyphens and underscores, beginning with a "
            "letter or digit",
            name));
    }
    return {};
}

Check check_config_path(std::string_view path) {
    bool ok = !path.empty() && path.front() == '/';
    // As unsigned char, the bytes of UTF-8 names are 0x80 and above and pass; as signed char they
    // would be negative and fail the test against 0x20.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) ok = false;
        switch (c) {
            case '"': case '\'': case '\\': case ';': case '{': case '}': case '$': case '#': case '`':
                ok = false;
                break;
            default:
                break;
        }
    }
    if (!ok) {
        // The message shows '?' for each control character, so a refused path cannot break the
        // line or send control codes to a terminal.
        std::string shown;
        for (unsigned char c : path) shown += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
        return std::unexpected(fmt::format(
            "unsafe path '{}': a path written into a configuration must be absolute and must not contain "
            "control characters or any of \" ' \\ ; {{ }} $ # `",
            shown));
    }
    return {};
}

std::expected<SiteName, std::string> SiteName::parse(std::string_view text) {
    if (auto ok = check_site_name(text); !ok) return std::unexpected(ok.error());
    return SiteName(std::string(text));
}

std::expected<Version, std::string> Version::parse(std::string_view text) {
    // The aliases pass as well, so a Version may hold "latest" and a path built from it may end in
    // that word.
    if (auto ok = check_version(text); !ok) return std::unexpected(ok.error());
    return Version(std::string(text));
}

}  // namespace fennox::names
