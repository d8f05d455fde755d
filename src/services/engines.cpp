/*
 * Answers the questions that choose between configuration variants: which engine, which web
 * server, which version. The version tests share one strict number parser, so a malformed part
 * yields no number instead of a partial one. Each caller then decides what a missing number means.
 */
#include "services/engines.hpp"

#include <charconv>

namespace fennox::services {

namespace {

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool is_mysql(std::string_view engine) { return equals_ignore_ascii_case(engine, "mysql"); }

bool is_apache(std::string_view web_server) {
    return equals_ignore_ascii_case(web_server, "apache") || equals_ignore_ascii_case(web_server, "httpd");
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    // std::from_chars accepts no plus sign, so one is dropped first; "+" alone then counts as
    // empty.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "8rc" stops at "r" and gives none.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> version_major(std::string_view version) {
    return parse_unsigned(version.substr(0, version.find('.')));
}

bool mysql_at_least_8_4(std::string_view version) {
    auto major = version_major(version).value_or(0);
    if (major != 8) return major > 8;
    auto dot = version.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view rest = version.substr(dot + 1);
    // The minor is compared as a number: "8.10.1" gives 10 and passes, "8.0.36" gives 0 and does
    // not.
    auto minor = parse_unsigned(rest.substr(0, rest.find('.')));
    return minor && *minor >= 4;
}

}  // namespace fennox::services
