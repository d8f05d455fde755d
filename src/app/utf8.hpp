#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennox {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Number of code points in valid UTF-8 text (continuation bytes are not counted).
std::size_t utf8_length(std::string_view text);

// The bytes with every sequence that is not well-formed UTF-8 replaced by U+FFFD (one replacement
// per maximal broken subpart), for showing text that came from outside.
std::string utf8_lossy(std::string_view bytes);

// The code points with the Unicode White_Space property (tab, line feed, space, no-break space,
// the ideographic space and the rest).
bool is_unicode_space(char32_t cp);

// The text without Unicode white space at its start, or at both ends. Bytes that are not
// well-formed UTF-8 never count as white space.
std::string_view trim_start_unicode_space(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);

// The first control character of the text (C0, DEL or C1: U+0000 to U+001F, U+007F to U+009F),
// which would move a terminal's cursor or end a line; none when it has none. Bytes that are not
// well-formed UTF-8 are no character.
std::optional<char32_t> first_control_character(std::string_view text);

// The pieces of the text between runs of Unicode white space, in order; none for a text of white
// space only.
std::vector<std::string_view> split_unicode_space(std::string_view text);

}  // namespace fennox
