/*
 * Reads dotted version texts into numeric keys without reporting errors: parse_version cuts at the
 * dots and parse_version_part turns each piece into a number or 0.
 */
#include "runtime/versions.hpp"

#include <limits>

namespace fennox::runtime::versions {

std::uint32_t parse_version_part(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so value is at most 4294967295 before the next step and the
        // 64-bit product cannot overflow, however long the text.
        if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

VersionKey parse_version(std::string_view version) {
    std::uint32_t parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = version.find('.');
        parts[i] = parse_version_part(version.substr(0, dot));
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return {parts[0], parts[1], parts[2]};
}

}  // namespace fennox::runtime::versions
