#pragma once
#include <span>
#include <string>
#include <string_view>

namespace fennox {

// Bytes as lower-case hexadecimal digits, two for each byte ("\x0f\xa0" → "0fa0").
std::string hex_lower(std::span<const unsigned char> bytes);

inline std::string hex_lower(std::string_view bytes) {
    return hex_lower(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace fennox
