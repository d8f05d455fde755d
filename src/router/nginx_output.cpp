/*
 * Stateless text searches over nginx's messages: one classifies a failure, the other condenses the
 * end of a log.
 */
#include "router/nginx_output.hpp"

#include <vector>

namespace fennox::router {

bool names_permission_failure(std::string_view text) {
    // "Permission denied" alone could concern a log or certificate file, hence the demand for
    // "bind()". The error number 13 still matches where the system's message text is in another
    // language.
    return text.find("bind()") != std::string_view::npos &&
           (text.find("Permission denied") != std::string_view::npos || text.find("(13:") != std::string_view::npos);
}

std::string last_lines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    std::string out;
    // Subtracting only when there are more lines than `count` keeps the unsigned result from
    // wrapping: 5 lines with a count of 2 start at index 3, 1 line starts at 0.
    std::size_t first = lines.size() > count ? lines.size() - count : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) out.append("; ");
        out.append(lines[i]);
    }
    return out;
}

}  // namespace fennox::router
