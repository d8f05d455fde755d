#include "cli/limit.hpp"

#include <limits>

namespace fennox::cli {

std::expected<std::size_t, std::string> parse_limit(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    // A sign with nothing after it is a malformed number, not an empty one; "-" is never a digit.
    if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
    constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
    std::size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
        const auto digit = static_cast<std::size_t>(c - '0');
        if (value > (max - digit) / 10) return std::unexpected("number too large to fit in target type");
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace fennox::cli
