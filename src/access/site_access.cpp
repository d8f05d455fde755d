#include "access/site_access.hpp"

#include <fmt/format.h>

#include "access/front_proxy.hpp"
#include "access/hosts_check.hpp"
#include "access/run_helper.hpp"

namespace fennox::access {

std::expected<void, elevate::ElevateError> ensure_hosts_entry(const Site& site) {
    return elevate::run_helper_elevated(
        {"add-hosts-entry", "--site-id", std::to_string(site.id), "--hostname", site.domain, "--ip", "127.0.0.1"});
}

std::vector<std::string> ensure_site_access(AccessScope& scope, const Site& site) {
    std::vector<std::string> warnings;
    if (!hosts_has_entry(site.domain)) {
        if (auto added = ensure_hosts_entry(site); !added) {
            warnings.push_back(fmt::format("{} will not resolve \u2014 {}", site.domain, added.error().display()));
        }
    }
    for (auto& warning : ensure_front_proxy(scope, false)) warnings.push_back(std::move(warning));
    return warnings;
}

}  // namespace fennox::access
