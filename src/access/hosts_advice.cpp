/*
 * Turns facts about a site's name into sentences for the user: why the name does not lead to the
 * site, and what would change that. The functions only format what they are given and read no
 * file, so the hosts entry, the elevation method and the helper line must be looked up beforehand.
 * The argument list built here is what such a helper line is made from.
 */
#include "access/hosts_advice.hpp"

#include <fmt/format.h>

#include "access/hosts_block.hpp"
#include "access/hosts_check.hpp"

namespace fennox::access {

std::string hosts_problem(std::string_view domain, bool hosts_entry, const std::filesystem::path& hosts_file) {
    // The paths are compared as text, so a link that leads to the system's file counts as another
    // file.
    const bool system_file = hosts_file == std::filesystem::path(system_hosts_file);
    if (!hosts_entry) {
        if (system_file) return fmt::format("{} is not in the hosts file, so the browser cannot resolve it", domain);
        return fmt::format("{} is not in {}, so the browser cannot resolve it", domain, hosts_file.string());
    }
    if (system_file) return fmt::format("{} is in the hosts file but the system resolver has not picked it up yet", domain);
    return fmt::format("{} is in {}, which is not the system's hosts file ({}), so the system resolver never reads it",
                       domain, hosts_file.string(), system_hosts_file);
}

std::string name_taken_problem(const Site& site, const ManagedHostsLine& line) {
    return fmt::format(
        "another account's hosts line (uid {}) holds {}, so the name leads to that account's site \u2014 "
        "\u201cfennox domain {} <DOMAIN>\u201d gives {} a name of its own",
        line.account.value_or(0), site.domain, site.name, site.name);
}

std::string other_line_problem(const Site& site, const ManagedHostsLine& line,
                               const std::filesystem::path& hosts_file) {
    const bool system_file = hosts_file == std::filesystem::path(system_hosts_file);
    return fmt::format("{} is in {}, but by another site's line (site:{}), not by one of {}", site.domain,
                       system_file ? std::string("the hosts file") : hosts_file.string(), line.key, site.name);
}

std::vector<std::string> add_hosts_entry_args(const Site& site, std::string_view owner) {
    // Each word is its own element, unquoted. Site 7 with owner 0123456789abcdef gets the key
    // 7@0123456789abcdef.
    return {"add-hosts-entry", "--site-id", hosts_key(site.id, owner), "--hostname", site.domain, "--ip", "127.0.0.1"};
}

std::string hosts_advice(const Site& site, elevate::ElevationMethod method,
                         const std::optional<std::string>& helper_line) {
    using elevate::ElevationMethod;
    const std::string command = fmt::format("\u201cfennox fix-access {}\u201d will add it to the hosts file", site.name);
    switch (method) {
        case ElevationMethod::Direct:
        case ElevationMethod::Sudo: return command;
        case ElevationMethod::Pkexec: return command + " (asks for your password once)";
        // Only this case leaves the switch, so a helper line passed along with any other method
        // has no effect on the text.
        case ElevationMethod::Unavailable: break;
    }
    if (helper_line) return "adding it to the hosts file needs administrator rights \u2014 run this once: " + *helper_line;
    return fmt::format("add the line \u201c127.0.0.1 {}\u201d to {} as administrator", site.domain, system_hosts_file);
}

}  // namespace fennox::access
