#include "access/link_advice.hpp"

#include <fmt/format.h>

#include "access/access_report.hpp"
#include "access/helper_way.hpp"
#include "access/hosts_advice.hpp"
#include "access/hosts_check.hpp"
#include "access/hosts_owner.hpp"
#include "access/name_lookup.hpp"
#include "access/site_hosts.hpp"

namespace fennox::access {
namespace {

std::string unresolved_warning(const Paths& paths, const Site& site, const SiteHosts& hosts) {
    if (hosts.entry != SiteHostsEntry::None) {
        return "this link cannot open yet: " + hosts_problem(site.domain, true, hosts_check_path());
    }
    const auto way = HelperWay::of_process();
    std::optional<std::string> line;
    if (way.gives_line()) {
        // The owner id keys the line; it is drawn now when the folder has none yet, as the helper's run would.
        if (const auto owner = ensure_hosts_owner(paths.data_dir)) line = way.line(add_hosts_entry_args(site, *owner));
    }
    return fmt::format("{} does not resolve on this machine yet, so this link cannot open \u2014 {}", site.domain,
                       hosts_advice(site, way.method, line));
}

}  // namespace

std::optional<std::string> link_warning(const Paths& paths, const Site& site, const router::Router& proxy) {
    const SiteHosts hosts = read_site_hosts(paths, site);
    // Whatever answers for the name now, it is that account's.
    if (hosts.taken_by) return name_taken_problem(site, *hosts.taken_by);
    if (!resolves_to_loopback(site.domain)) return unresolved_warning(paths, site, hosts);
    if (front_proxy_serves_site(site, proxy)) return std::nullopt;
    return "this link cannot open yet: " + front_proxy_problem(site, proxy).line;
}

}  // namespace fennox::access
