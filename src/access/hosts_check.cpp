#include "access/hosts_check.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "access/hosts_block.hpp"
#include "access/text_lines.hpp"
#include "app/utf8.hpp"
#include "platform/fd.hpp"

namespace fennox::access {

HelperHostsContext HelperHostsContext::of_process() {
    HelperHostsContext context;
    context.root = ::getuid() == 0 && ::geteuid() == 0;
    if (const char* path = std::getenv("FENNOX_HOSTS_PATH")) context.variable = path;
    return context;
}

std::filesystem::path helper_hosts_path(const HelperHostsContext& context) {
    if (context.root && context.variable && is_valid_utf8(*context.variable)) {
        return *context.variable;
    }
    return std::filesystem::path(system_hosts_file);
}

std::filesystem::path hosts_check_path() { return helper_hosts_path(HelperHostsContext::of_process()); }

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

std::optional<std::string> read_hosts_check_file() {
    auto text = platform::read_file(hosts_check_path());
    if (!text) return text.error() == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
    if (!is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

bool hosts_has_entry(std::string_view domain) {
    const auto text = read_hosts_check_file();
    return text && hosts_text_has_entry(*text, domain);
}

}  // namespace fennox::access
