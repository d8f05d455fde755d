/*
 * Finds the WordPress version by scanning the text of version.php, without running any PHP.
 * installed_wp_version loads the file and passes its text to wp_version_from_text, which takes it
 * line by line. The UTF-8 check has to come first, because trim and decode step through the bytes
 * relying on complete characters. A file that cannot be read, invalid text and a missing version
 * line all end in unknown_wp_version.
 */
#include "ops/site/wp_version.hpp"

#include "app/utf8.hpp"
#include "ops/site_view.hpp"
#include "platform/fd.hpp"

namespace fennox::ops {

namespace {

// Unicode White_Space, the set a trimmed line loses at both ends.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `text[at]` and its length in bytes (the text is valid UTF-8).
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte. For C2 A0 the length is 2 and the mask
    // 0x1F, which leaves 2; then (2 << 6) | 0x20 gives 0xA0, the no-break space.
    char32_t c = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return {c, len};
}

std::string_view trim(std::string_view line) {
    while (!line.empty()) {
        auto [c, len] = decode(line, 0);
        if (!is_white_space(c)) break;
        line.remove_prefix(len);
    }
    while (!line.empty()) {
        // Steps back over continuation bytes to the lead byte, so a wide space such as E3 80 80 is
        // judged and removed as one character.
        std::size_t start = line.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
        if (!is_white_space(decode(line, start).first)) break;
        line.remove_suffix(line.size() - start);
    }
    return line;
}

}  // namespace

std::string wp_version_from_text(std::string_view text) {
    if (!is_valid_utf8(text)) return std::string(unknown_wp_version);
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline leaves nothing behind, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line);
        // "$wp_version" is itself 11 bytes long, and just this beginning is compared. A line that
        // fits but lacks two single quotes is passed over and the search goes on.
        if (line.size() < 11 || !line.starts_with("$wp_version")) continue;
        const auto open = line.find('\'');
        if (open == std::string_view::npos) continue;
        const auto close = line.find('\'', open + 1);
        if (close == std::string_view::npos) continue;
        // `$wp_version = '6.5.2';` gives 6.5.2, and a pair of quotes with nothing between gives an
        // empty string.
        return std::string(line.substr(open + 1, close - open - 1));
    }
    return std::string(unknown_wp_version);
}

std::string installed_wp_version(const std::filesystem::path& app_dir) {
    auto text = platform::read_file(app_dir / "wp-includes" / "version.php");
    if (!text) return std::string(unknown_wp_version);
    return wp_version_from_text(*text);
}

}  // namespace fennox::ops
