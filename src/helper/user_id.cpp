/*
 * Checks that the text is all digits, then lets from_chars convert it and detect overflow.
 */
#include "helper/user_id.hpp"

#include <charconv>

namespace fennox::helper {

std::optional<uid_t> parse_user_id(std::string_view digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    uid_t value = 0;
    const auto* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    // With a 32-bit uid_t, 4294967296 overflows and sets ec, while 4294967295 converts but equals
    // (uid_t)-1.
    if (ec != std::errc{} || ptr != end || value == static_cast<uid_t>(-1)) return std::nullopt;
    return value;
}

}  // namespace fennox::helper
