/*
 * Checks, repairs, trims, splits and searches text that may hold broken UTF-8. Apart from the
 * plain count of code points, the work rests on one decoder step that measures the sequence at an
 * index and tells whether it is well-formed. That step consumes at least one byte, so the loops
 * built on it end on any input. Trimming and splitting return views into the caller's text, which
 * must outlive them.
 */
#include "app/utf8.hpp"

#include <string>

namespace fennox {

// Counts the bytes that are not of the form 10xxxxxx: \xC3\xA9t has three bytes and counts 2.
// Nothing is validated, so a stray continuation byte adds nothing.
std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

namespace {

// Looks at the UTF-8 sequence that starts at `i`: returns how many bytes belong to it (at least one)
// and sets `ok` when they form a whole, well-formed character (Unicode table 3-7).
std::size_t utf8_sequence(std::string_view bytes, std::size_t i, bool& ok) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char c = p[i];
    std::size_t len = 0;
    // Bounds for the second byte only; later bytes take the full 0x80 to 0xBF. The narrower bounds
    // shut out overlong forms (after 0xE0 and 0xF0), surrogates (0xED) and values above U+10FFFF
    // (0xF4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    // A continuation byte, 0xC0, 0xC1 or anything above 0xF4 cannot start a character and is
    // consumed alone.
    if (len == 0) {
        ok = false;
        return 1;
    }
    std::size_t k = 1;
    // Stops before the first byte that does not fit, leaving it to start the next sequence:
    // \xE2\x80z gives 2 with `ok` false, and the z survives.
    while (k < len && i + k < bytes.size()) {
        const unsigned char b = p[i + k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
        ++k;
    }
    ok = k == len;
    return k;
}

// The character of `n` bytes (a whole, well-formed sequence) that starts at `p`.
char32_t code_point(const unsigned char* p, std::size_t n) {
    // The lead byte gives its payload bits, each further byte six more: \xC2\xA0 is 0x02 << 6 |
    // 0x20 = 0xA0.
    char32_t cp = n == 1 ? p[0] : n == 2 ? (p[0] & 0x1F) : n == 3 ? (p[0] & 0x0F) : (p[0] & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (p[k] & 0x3F);
    return cp;
}

// Length of the white-space character that starts at `i`, or 0 when none starts there.
std::size_t space_at(std::string_view text, std::size_t i) {
    bool ok = false;
    const std::size_t n = utf8_sequence(text, i, ok);
    if (!ok) return 0;
    return is_unicode_space(code_point(reinterpret_cast<const unsigned char*>(text.data() + i), n)) ? n : 0;
}

// Length of the white-space character that ends just before `end`, or 0.
std::size_t space_before(std::string_view text, std::size_t end) {
    // Three bytes are enough, as the highest white-space character, U+3000, takes three. The
    // length must equal `n`, so that the character ends exactly at `end`.
    for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
        if (space_at(text, end - n) == n) return n;
    }
    return 0;
}

}  // namespace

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

std::string_view trim_start_unicode_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = space_at(text, i);
        if (n == 0) break;
        i += n;
    }
    return text.substr(i);
}

std::string_view trim_unicode_space(std::string_view text) {
    text = trim_start_unicode_space(text);
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t n = space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(0, end);
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (const std::size_t n = space_at(text, i); n > 0) {
            // `start` is where the current piece begins; when it equals `i`, white space follows
            // white space or opens the text, and no empty piece is added.
            if (i > start) pieces.push_back(text.substr(start, i - start));
            i += n;
            start = i;
        } else {
            bool ok = false;
            i += utf8_sequence(text, i, ok);
        }
    }
    if (i > start) pieces.push_back(text.substr(start, i - start));
    return pieces;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        bool ok = false;
        i += utf8_sequence(text, i, ok);
        if (!ok) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first guess: a broken byte such as \xFF grows to three, and the string then
    // reallocates as needed.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        bool ok = false;
        const std::size_t n = utf8_sequence(bytes, i, ok);
        // A broken sequence, as far as it goes, becomes one replacement character.
        if (ok) out.append(bytes.substr(i, n));
        else out.append("\xEF\xBF\xBD");
        i += n;
    }
    return out;
}

std::optional<char32_t> first_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        bool ok = false;
        const std::size_t n = utf8_sequence(text, i, ok);
        if (ok) {
            const char32_t cp = code_point(reinterpret_cast<const unsigned char*>(text.data() + i), n);
            // Tested on the decoded character, not on bytes: the dash \xE2\x80\x94 holds the byte
            // 0x94, which is in the C1 range only as a code point.
            if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return cp;
        }
        i += n;
    }
    return std::nullopt;
}

}  // namespace fennox
