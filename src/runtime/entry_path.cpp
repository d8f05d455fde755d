/*
 * Turns an archive entry name into a relative path by rebuilding it part by part, or rejects it.
 * For example, "/a\b/./c//" becomes "a/b/c", while "a/../b" and "C:\x" give none.
 */
#include "runtime/entry_path.hpp"

#include <algorithm>

namespace fennox::runtime {

std::optional<std::string> sanitize_entry_path(std::string_view name, std::optional<std::string_view> strip_prefix) {
    std::string copy(name);
    std::replace(copy.begin(), copy.end(), '\\', '/');
    std::string_view rest = copy;
    // The prefix is compared after the backslashes are turned, so it must be written with "/". It
    // is plain text, not a whole folder name: "php" takes "php-8/x" to "-8/x".
    if (strip_prefix && rest.starts_with(*strip_prefix)) rest.remove_prefix(strip_prefix->size());

    std::string out;
    out.reserve(rest.size());
    std::size_t start = 0;
    // `<=` lets a name ending in "/" yield one last empty part, which is dropped.
    while (start <= rest.size()) {
        std::size_t slash = rest.find('/', start);
        std::string_view part = rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") return std::nullopt;
        if (part.find(':') != std::string_view::npos) return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!out.empty()) out.push_back('/');
            out.append(part);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

}  // namespace fennox::runtime
