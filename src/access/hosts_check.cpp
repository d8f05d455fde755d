#include "access/hosts_check.hpp"

#include <cstdlib>

#include "access/text_lines.hpp"
#include "app/utf8.hpp"
#include "platform/fd.hpp"

namespace fennox::access {

std::filesystem::path hosts_check_path() {
    if (const char* path = std::getenv("FENNOX_HOSTS_PATH")) return path;
    return "/etc/hosts";
}

bool hosts_line_names(std::string_view domain, std::string_view line) {
    line = line.substr(0, line.find('#'));
    for (const std::string_view word : split_unicode_space(line)) {
        if (word == domain) return true;
    }
    return false;
}

bool hosts_text_has_entry(std::string_view text, std::string_view domain) {
    bool in_block = false;
    for (const std::string_view line : split_lines(text)) {
        // The end marker is not looked for: from the first begin marker on, every line counts.
        if (!in_block) in_block = trim_unicode_space(line) == managed_block_begin;
        if (in_block && hosts_line_names(domain, line)) return true;
    }
    return false;
}

bool hosts_has_entry(std::string_view domain) {
    const auto text = platform::read_file(hosts_check_path());
    if (!text || !is_valid_utf8(*text)) return false;
    return hosts_text_has_entry(*text, domain);
}

}  // namespace fennox::access
