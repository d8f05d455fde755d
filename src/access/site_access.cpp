#include "access/site_access.hpp"

#include <fmt/format.h>

#include "access/command_display.hpp"
#include "access/front_proxy.hpp"
#include "access/helper_search.hpp"
#include "access/hosts_accounts.hpp"
#include "access/hosts_advice.hpp"
#include "access/hosts_block.hpp"
#include "access/hosts_check.hpp"
#include "access/hosts_owner.hpp"
#include "access/run_helper.hpp"
#include "access/site_hosts.hpp"
#include "platform/proc_info.hpp"

namespace fennox::access {
namespace {

bool names_key(const std::string& text, const std::string& key) {
    for (const auto& line : managed_hosts_lines(text)) {
        if (line.key == key) return true;
    }
    return false;
}

// What the hosts file says now of the helper's answer to the change of `key` (an add of `hostnames`, or a
// removal): the refusal for another account's line, none when the file cannot be read or holds none.
std::optional<AccountRefusal> refusal_now(std::string_view key, const std::vector<std::string>* hostnames) {
    const auto text = read_hosts_check_file();
    if (!text) return std::nullopt;
    return account_refusal(managed_hosts_lines(*text), key, hostnames, platform::current_uid());
}

// The helper's refusal of the change `args` for another account's line: whose the line is, and the line that makes
// the change by hand for that account alone to run (the one that wrote the line, an administrator who ran the line
// fennox printed for the site, say), since the helper refuses it to every other, this one's included.
elevate::ElevateError refused(const AccountRefusal& refusal, const std::vector<std::string>& args) {
    elevate::ElevateError error{account_refusal_message(refusal), std::nullopt};
    if (const auto helper = elevate::find_helper()) {
        const std::uint32_t account = refusal.line.account.value_or(0);
        error.hint = elevate::display_command_as(*helper, args, account == 0);
        error.hint_account = account;
    }
    return error;
}

bool refused_by_helper(const elevate::ElevateError& error) {
    return error.code == elevate::HelperErrorCode::InvalidArgument;
}

}  // namespace

bool hosts_entry_missing(const Paths& paths, const Site& site) {
    return read_site_hosts(paths, site).entry == SiteHostsEntry::None;
}

std::expected<void, HostsEntryError> ensure_hosts_entry(const Paths& paths, const Site& site) {
    const auto owner = ensure_hosts_owner(paths.data_dir);
    if (!owner) {
        return std::unexpected(HostsEntryError{std::nullopt, elevate::ElevateError{owner.error(), std::nullopt}});
    }
    const std::string key = hosts_key(site.id, *owner);
    const std::vector<std::string> names{site.domain};
    const auto args = add_hosts_entry_args(site, *owner);
    // A name that another account's site holds is said as such, with no line to run by hand: the name leads to
    // that site, and no line of this one could change that.
    auto taken = [&]() -> std::optional<HostsEntryError> {
        if (auto line = read_site_hosts(paths, site).taken_by) return HostsEntryError{std::move(line), {}};
        return std::nullopt;
    };
    if (auto before = taken()) return std::unexpected(std::move(*before));
    auto added = elevate::run_helper_elevated(args);
    if (added) return {};
    // The helper's refusal for another account's line, read off the file: a name taken meanwhile, or a line of
    // another account under the site's key.
    if (refused_by_helper(added.error())) {
        if (auto after = taken()) return std::unexpected(std::move(*after));
        if (auto other = refusal_now(key, &names)) {
            return std::unexpected(HostsEntryError{std::nullopt, refused(*other, args)});
        }
    }
    return std::unexpected(HostsEntryError{std::nullopt, std::move(added.error())});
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
        const std::vector<std::string> args{"remove-hosts-entry", "--site-id", key};
        auto removed = elevate::run_helper_elevated(args);
        if (removed) continue;
        if (refused_by_helper(removed.error())) {
            if (auto refusal = refusal_now(key, nullptr)) {
                failures.push_back(refused(*refusal, args));
                continue;
            }
        }
        failures.push_back(std::move(removed.error()));
    }
    return failures;
}

std::vector<std::string> ensure_site_access(AccessScope& scope, const Site& site) {
    std::vector<std::string> warnings;
    if (hosts_entry_missing(scope.paths, site)) {
        if (auto added = ensure_hosts_entry(scope.paths, site); !added) {
            if (const auto& taken = added.error().taken_by) {
                warnings.push_back(name_taken_problem(site, *taken));
            } else {
                warnings.push_back(
                    fmt::format("{} will not resolve \u2014 {}", site.domain, added.error().error.display()));
            }
        }
    }
    for (auto& warning : ensure_front_proxy(scope, false, site.name)) warnings.push_back(std::move(warning));
    return warnings;
}

}  // namespace fennox::access
