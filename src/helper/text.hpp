#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text helpers for command-line values and file contents: UTF-8 checks, Unicode white space, ASCII case.
namespace fennox::helper::text {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True for the code points with the Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// Trims Unicode white space at both ends. Bytes that are not valid UTF-8 count as ordinary characters.
std::string_view trim(std::string_view s);

// Splits at runs of Unicode white space, dropping empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view s);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// Bytes as upper-case hexadecimal digits, two per byte.
std::string hex_upper(const unsigned char* data, std::size_t size);

}  // namespace fennox::helper::text
