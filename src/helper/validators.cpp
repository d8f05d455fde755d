/*
 * Checks text arguments and returns either success or the message of the first test that failed,
 * so the order of the tests decides which message a caller sees. Addresses are parsed into numbers
 * before they are compared, so different spellings of one address are treated alike. Only the
 * thumbprint check hands back a changed value; the others just accept or refuse the text as given.
 */
#include "helper/validators.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <optional>

#include "helper/hosts_key.hpp"
#include "helper/text.hpp"

namespace fennox::helper {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Exactly four decimal parts of 0..255 without leading zeros.
std::optional<std::array<int, 4>> parse_ipv4(std::string_view s) {
    std::array<int, 4> parts{};
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= s.size() || s[pos] != '.') return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        int value = 0;
        // Stopping after three digits keeps the value at 999 or less. In "1234" the "4" is left
        // over and fails as a missing dot or as trailing text.
        while (pos < s.size() && is_digit(s[pos]) && pos - start < 3) {
            value = value * 10 + (s[pos] - '0');
            ++pos;
        }
        const std::size_t len = pos - start;
        // A single "0" passes, but "01" does not, since some parsers read a leading zero as octal.
        if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
        parts[static_cast<std::size_t>(i)] = value;
    }
    // Refuses text after the fourth part: "127.0.0.1.1" stops at position 9 of 11.
    if (pos != s.size()) return std::nullopt;
    return parts;
}

// Standard IPv6 text: hex groups, "::" compression, an optional dotted IPv4 tail.
std::optional<in6_addr> parse_ipv6(std::string_view s) {
    // Besides ruling out other text early, this guarantees that the rfind below finds a colon.
    if (s.find(':') == std::string_view::npos) return std::nullopt;
    for (char c : s) {
        // A NUL byte is refused here too; otherwise c_str() below would end early and only part of
        // the text would be checked.
        if (!is_hex(c) && c != ':' && c != '.') return std::nullopt;  // no zone index, brackets or spaces
    }
    // The dotted tail must follow the IPv4 rules too (the system parser shares them).
    if (const auto colon = s.rfind(':'); s.find('.') != std::string_view::npos) {
        if (!parse_ipv4(s.substr(colon + 1))) return std::nullopt;
    }
    // inet_pton needs a NUL-terminated string, which a view does not promise.
    const std::string copy(s);
    in6_addr addr{};
    if (::inet_pton(AF_INET6, copy.c_str(), &addr) != 1) return std::nullopt;
    return addr;
}

}  // namespace

Validation validate_loopback_ip(std::string_view ip) {
    if (const auto v4 = parse_ipv4(ip)) {
        if ((*v4)[0] == 127) return {};
        return std::unexpected("IP must be a loopback address");
    }
    if (const auto v6 = parse_ipv6(ip)) {
        // Comparing the 16 parsed bytes accepts every spelling of ::1, such as "0::1", but not an
        // IPv4-mapped 127.0.0.1.
        if (std::memcmp(&*v6, &in6addr_loopback, sizeof(in6_addr)) == 0) return {};
        return std::unexpected("IP must be a loopback address");
    }
    return std::unexpected("invalid IP address");
}

Validation validate_hostname(std::string_view name) {
    if (name.empty() || name.size() > 253) return std::unexpected("hostname length out of range");
    // The whole name is scanned before any label, so a non-ASCII byte gets its own message even
    // when an earlier label is bad.
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected("non-ascii hostname");
    }
    if (name.find('.') == std::string_view::npos) {
        return std::unexpected("hostname must have an extension, such as .local or .test");
    }
    std::size_t start = 0;
    while (true) {
        // The last label has no dot after it and runs to the end. With "a.local." the final start
        // equals the size, which gives an empty label and the length error.
        const std::size_t dot = name.find('.', start);
        const std::string_view label = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
        // This must come before the dash test, because front() and back() are undefined on an
        // empty label.
        if (label.empty() || label.size() > 63) return std::unexpected("invalid hostname label length");
        if (label.front() == '-' || label.back() == '-') {
            return std::unexpected("hostname label may not start/end with '-'");
        }
        for (char c : label) {
            if (!is_alpha(c) && !is_digit(c) && c != '-') return std::unexpected("invalid character in hostname");
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return {};
}

std::expected<std::string, std::string> validate_thumbprint(std::string_view thumbprint) {
    // The length is counted after trimming, and the result is built from the trimmed text as a new
    // string, independent of the argument.
    const std::string_view t = text::trim(thumbprint);
    bool ok = t.size() == 40;
    for (char c : t) ok = ok && is_hex(c);
    if (!ok) return std::unexpected("thumbprint must be 40 hex characters");
    return text::ascii_upper(t);
}

Validation validate_site_id(std::string_view site_id) {
    // Trimming serves only to recognise a blank value; parse_hosts_key gets the text untrimmed, so
    // " 1 " is refused.
    if (text::trim(site_id).empty()) return std::unexpected("empty site_id");
    if (site_id.find_first_of("\r\n") != std::string_view::npos) {
        return std::unexpected("site_id may not contain a line break");
    }
    if (!parse_hosts_key(site_id)) {
        return std::unexpected("site_id must be a decimal number, optionally followed by @ and 16 lowercase hex digits");
    }
    return {};
}

}  // namespace fennox::helper
