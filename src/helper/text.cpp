/*
 * Walks UTF-8 text one character at a time. Validation, lossy conversion, trimming and splitting
 * all rest on decode_at, which either yields a code point with its byte length or reports a
 * malformed sequence. Trimming and splitting return views into the caller's bytes, so those bytes
 * must outlive the results. The case helpers work on single bytes and leave everything outside the
 * ASCII letters as it is.
 */
#include "helper/text.hpp"

#include <cstdint>
#include <optional>

namespace fennox::helper::text {
namespace {

struct Decoded {
    char32_t cp;
    std::size_t length;
};

// Decodes the code point at `pos`; nullopt when the bytes there are not a well-formed sequence.
// `valid_prefix` receives how many bytes form the longest start of a well-formed sequence.
std::optional<Decoded> decode_at(std::string_view s, std::size_t pos, std::size_t* valid_prefix = nullptr) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests below.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    // Callers must pass a `pos` inside `s`; this first read is not bounds-checked.
    const std::uint8_t b0 = byte(pos);
    if (valid_prefix != nullptr) *valid_prefix = 1;
    if (b0 < 0x80) return Decoded{b0, 1};

    std::size_t len = 0;
    char32_t cp = 0;
    // These limits apply to the second byte only. Four lead bytes narrow them; later bytes may use
    // the full range 0x80 to 0xBF.
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        // F0 8F BF BF would spell U+FFFF, which fits in three bytes, so a smaller second byte is
        // overlong.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if (pos + i >= s.size()) return std::nullopt;
        const std::uint8_t b = byte(pos + i);
        const std::uint8_t min = i == 1 ? lo : 0x80;
        const std::uint8_t max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) return std::nullopt;
        // Each further byte adds six bits. For C3 A9, cp starts as 3 and becomes (3 << 6) | 0x29 =
        // 0xE9.
        cp = (cp << 6) | (b & 0x3F);
        // Raised only after the byte has passed, so E2 80 followed by "A" leaves a prefix of 2.
        if (valid_prefix != nullptr) *valid_prefix = i + 1;
    }
    return Decoded{cp, len};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const auto d = decode_at(bytes, pos);
        if (!d) return false;
        pos += d->length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a starting size: a stray byte becomes three bytes, so the result can be longer than the
    // input.
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        // The prefix is at least 1, so the loop moves on after every failure. E2 80 41 gives one
        // U+FFFD for the first two bytes and then "A".
        std::size_t prefix = 1;
        if (const auto d = decode_at(bytes, pos, &prefix)) {
            out.append(bytes.substr(pos, d->length));
            pos += d->length;
        } else {
            out.append("\xEF\xBF\xBD");  // one replacement per maximal invalid piece
            pos += prefix;
        }
    }
    return out;
}

bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

// Length of the white-space character starting at `pos`, or 0 when there is none.
std::size_t space_length_at(std::string_view s, std::size_t pos) {
    const auto d = decode_at(s, pos);
    return d && is_unicode_space(d->cp) ? d->length : 0;
}

// Length of the white-space character ending just before `end`, or 0.
std::size_t space_length_before(std::string_view s, std::size_t end) {
    // Walks back until a sequence ends exactly at `end`. For E2 80 83, lengths 1 and 2 start on
    // continuation bytes and fail, and length 3 decodes to U+2003. The length comparison is needed
    // because decode_at sees all of `s` and could read past `end`.
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        const std::size_t start = end - len;
        const auto d = decode_at(s, start);
        if (d && d->length == len) return is_unicode_space(d->cp) ? len : 0;
    }
    return 0;
}

// Length of the character (or single invalid byte) starting at `pos`.
std::size_t char_length_at(std::string_view s, std::size_t pos) {
    const auto d = decode_at(s, pos);
    return d ? d->length : 1;
}

}  // namespace

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t n = space_length_at(s, begin);
        if (n == 0) break;
        begin += n;
    }
    // If all of `s` is white space, `begin` is already at its end, this loop does not run and the
    // view is empty.
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t n = space_length_before(s, end);
        if (n == 0) break;
        end -= n;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    std::size_t start = 0;
    bool in_piece = false;
    while (pos < s.size()) {
        const std::size_t space = space_length_at(s, pos);
        if (space > 0) {
            // A piece is stored at the first space after it, so further spaces in the run add
            // nothing. In " a  b" the piece "a" is stored at position 2, and "b" only after the
            // loop.
            if (in_piece) pieces.push_back(s.substr(start, pos - start));
            in_piece = false;
            pos += space;
        } else {
            if (!in_piece) start = pos;
            in_piece = true;
            // Stepping by whole characters keeps `pos` on a character start; an invalid byte
            // counts as one character of the piece.
            pos += char_length_at(s, pos);
        }
    }
    if (in_piece) pieces.push_back(s.substr(start));
    return pieces;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // The fixed ranges do not depend on the locale, and bytes of multi-byte characters fall
        // outside them.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    // Comparing the sizes first avoids building two copies when they differ. Letters outside ASCII
    // must match byte for byte.
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string hex_upper(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // The high half comes first: 0x3C gives "3" and then "C".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

}  // namespace fennox::helper::text
