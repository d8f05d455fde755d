/*
 * Cuts text into views of the caller's buffer, which must outlive them.
 */
#include "access/text_lines.hpp"

namespace fennox::access {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        if (lf == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, lf);
        // "a\r\n\nb" gives "a", "" and "b"; a final line feed adds no empty line.
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(lf + 1);
    }
    return lines;
}

}  // namespace fennox::access
