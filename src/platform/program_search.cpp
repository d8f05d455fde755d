/*
 * Splits a PATH value at its colons from left to right and returns the first entry under which the
 * name is an executable regular file.
 */
#include "platform/program_search.hpp"

#include <unistd.h>

namespace fennox::platform {

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_var) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    while (true) {
        const auto colon = path_var.find(':');
        const std::string_view folder = path_var.substr(0, colon);
        if (!folder.empty()) {
            std::filesystem::path candidate = std::filesystem::path(folder) / name;
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        // No colon left means substr took the whole rest, the last entry. "/a::/b" gives "/a", ""
        // and "/b".
        if (colon == std::string_view::npos) return std::nullopt;
        path_var.remove_prefix(colon + 1);
    }
}

}  // namespace fennox::platform
