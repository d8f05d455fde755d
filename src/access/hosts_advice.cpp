#include "access/hosts_advice.hpp"

#include <fmt/format.h>

#include "access/command_display.hpp"
#include "access/helper_search.hpp"
#include "access/hosts_block.hpp"
#include "access/hosts_check.hpp"
#include "access/hosts_owner.hpp"
#include "access/name_lookup.hpp"

namespace fennox::access {

std::string hosts_problem(std::string_view domain, bool hosts_entry, const std::filesystem::path& hosts_file) {
    const bool system_file = hosts_file == std::filesystem::path(system_hosts_file);
    if (!hosts_entry) {
        if (system_file) return fmt::format("{} is not in the hosts file, so the browser cannot resolve it", domain);
        return fmt::format("{} is not in {}, so the browser cannot resolve it", domain, hosts_file.string());
    }
    if (system_file) return fmt::format("{} is in the hosts file but the system resolver has not picked it up yet", domain);
    return fmt::format("{} is in {}, which is not the system's hosts file ({}), so the system resolver never reads it",
                       domain, hosts_file.string(), system_hosts_file);
}

std::vector<std::string> add_hosts_entry_args(const Site& site, std::string_view owner) {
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
        case ElevationMethod::Unavailable: break;
    }
    if (helper_line) return "adding it to the hosts file needs administrator rights \u2014 run this once: " + *helper_line;
    return fmt::format("add the line \u201c127.0.0.1 {}\u201d to {} as administrator", site.domain, system_hosts_file);
}

std::optional<std::string> unresolved_link_warning(const Paths& paths, const Site& site) {
    if (resolves_to_loopback(site.domain)) return std::nullopt;
    const std::filesystem::path hosts_file = hosts_check_path();
    if (hosts_has_entry(site.domain)) {
        return "this link cannot open yet: " + hosts_problem(site.domain, true, hosts_file);
    }
    const auto helper = elevate::find_helper();
    const auto method = helper ? elevate::elevation_method(*helper) : elevate::ElevationMethod::Unavailable;
    std::optional<std::string> line;
    if (helper && method == elevate::ElevationMethod::Unavailable) {
        // The owner id keys the line; it is drawn now when the folder has none yet, as the helper's run would.
        if (const auto owner = ensure_hosts_owner(paths.data_dir)) {
            line = elevate::display_command(*helper, add_hosts_entry_args(site, *owner));
        }
    }
    return fmt::format("{} does not resolve on this machine yet, so this link cannot open \u2014 {}", site.domain,
                       hosts_advice(site, method, line));
}

}  // namespace fennox::access
