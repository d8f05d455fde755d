#include "app/utf8.hpp"

#include <string>

namespace fennox {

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
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    if (len == 0) {
        ok = false;
        return 1;
    }
    std::size_t k = 1;
    while (k < len && i + k < bytes.size()) {
        const unsigned char b = p[i + k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
        ++k;
    }
    ok = k == len;
    return k;
}

}  // namespace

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

}  // namespace fennox
