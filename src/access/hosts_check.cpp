/*
 * Picks the hosts file that applies to this process and reads its text for the checks.
 */
#include "access/hosts_check.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/utf8.hpp"
#include "platform/fd.hpp"

namespace fennox::access {

HelperHostsContext HelperHostsContext::of_process() {
    HelperHostsContext context;
    // Both ids must be 0; with only one of them 0, the variable is ignored and the system's file
    // is used.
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

std::optional<std::string> read_hosts_check_file() {
    auto text = platform::read_file(hosts_check_path());
    // Only a missing file counts as empty; other errors give none, so "no entries" and "unknown"
    // stay apart.
    if (!text) return text.error() == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
    if (!is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

}  // namespace fennox::access
