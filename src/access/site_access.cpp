#include "access/site_access.hpp"

#include <fmt/format.h>

#include "access/front_proxy.hpp"
#include "access/hosts_advice.hpp"
#include "access/hosts_block.hpp"
#include "access/hosts_check.hpp"
#include "access/hosts_owner.hpp"
#include "access/run_helper.hpp"

namespace fennox::access {
namespace {

bool names_key(const std::string& text, const std::string& key) {
    for (const auto& line : managed_hosts_lines(text)) {
        if (line.key == key) return true;
    }
    return false;
}

}  // namespace

bool hosts_entry_missing(const Paths& paths, const Site& site) {
    const auto text = read_hosts_check_file();
    if (!text) return true;
    return site_hosts_entry(*text, site.domain, site.id, read_hosts_owner(paths.data_dir)) == SiteHostsEntry::None;
}

std::expected<void, elevate::ElevateError> ensure_hosts_entry(const Paths& paths, const Site& site) {
    const auto owner = ensure_hosts_owner(paths.data_dir);
    if (!owner) return std::unexpected(elevate::ElevateError{owner.error(), std::nullopt});
    return elevate::run_helper_elevated(add_hosts_entry_args(site, *owner));
}

std::vector<elevate::ElevateError> remove_hosts_entries(const Paths& paths, std::int64_t site_id,
                                                       std::string_view domain) {
    const auto text = read_hosts_check_file();
    std::vector<std::string> keys;
    // Without an owner id the folder never wrote a line of its own.
    if (const auto owner = read_hosts_owner(paths.data_dir)) {
        const std::string own = hosts_key(site_id, *owner);
        if (!text || names_key(*text, own)) keys.push_back(own);
    }
    if (text && site_hosts_entry(*text, domain, site_id, std::nullopt) == SiteHostsEntry::Older) {
        keys.push_back(std::to_string(site_id));
    }
    std::vector<elevate::ElevateError> failures;
    for (const auto& key : keys) {
        if (auto removed = elevate::run_helper_elevated({"remove-hosts-entry", "--site-id", key}); !removed) {
            failures.push_back(std::move(removed.error()));
        }
    }
    return failures;
}

std::vector<std::string> ensure_site_access(AccessScope& scope, const Site& site) {
    std::vector<std::string> warnings;
    if (hosts_entry_missing(scope.paths, site)) {
        if (auto added = ensure_hosts_entry(scope.paths, site); !added) {
            warnings.push_back(fmt::format("{} will not resolve \u2014 {}", site.domain, added.error().display()));
        }
    }
    for (auto& warning : ensure_front_proxy(scope, false, site.name)) warnings.push_back(std::move(warning));
    return warnings;
}

}  // namespace fennox::access
