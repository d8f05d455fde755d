/*
 * Turns bytes into text by looking up each half byte, high half first, in a table of sixteen
 * digits.
 */
#include "app/hex_text.hpp"

namespace fennox {

std::string hex_lower(std::span<const unsigned char> bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

}  // namespace fennox
