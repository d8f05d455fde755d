/*
 * Splits deb822 text into stanzas in one pass over its lines and reads values out of the result.
 * parse gathers fields in one open stanza, which a blank line or the end of the text moves to the
 * output. field then picks a value from a stanza, and words splits such a value into its parts.
 */
#include "runtime/deb822.hpp"

#include "runtime/text.hpp"

namespace fennox::runtime::deb822 {
namespace {

using text::trim;

bool is_blank(char c) { return trim(std::string_view(&c, 1)).empty(); }

}  // namespace

std::vector<Stanza> parse(std::string_view text) {
    std::vector<Stanza> out;
    Stanza stanza;
    // Values are trimmed only here because continuation lines may extend them until the stanza
    // ends. Empty stanzas are dropped, so several blank lines in a row add no record.
    auto flush = [&] {
        for (auto& [name, value] : stanza) value = std::string(trim(value));
        if (!stanza.empty()) out.push_back(std::move(stanza));
        stanza.clear();
    };
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        auto line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (trim(line).empty()) {
            flush();
        } else if (line.front() == '#') {
            // a comment
        } else if (line.front() == ' ' || line.front() == '\t') {
            // A continuation before any field has nothing to extend and is ignored.
            if (!stanza.empty()) {
                stanza.back().second += ' ';
                stanza.back().second += trim(line);
            }
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            // Only the first colon separates: "A: b:c" gives "A" and "b:c".
            stanza.emplace_back(std::string(trim(line.substr(0, colon))), std::string(line.substr(colon + 1)));
        }
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    flush();
    return out;
}

// The first of several equal names wins.
std::string field(const Stanza& stanza, std::string_view name) {
    for (const auto& [key, value] : stanza) {
        if (text::iequals(key, name)) return value;
    }
    return {};
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace fennox::runtime::deb822
