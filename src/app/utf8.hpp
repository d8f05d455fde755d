#pragma once
#include <string>
#include <string_view>

namespace fennox {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Number of code points in valid UTF-8 text (continuation bytes are not counted).
std::size_t utf8_length(std::string_view text);

// The bytes with every sequence that is not well-formed UTF-8 replaced by U+FFFD (one replacement
// per maximal broken subpart), for showing text that came from outside.
std::string utf8_lossy(std::string_view bytes);

}  // namespace fennox
