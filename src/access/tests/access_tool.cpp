// The site-access step of a fennox run in a process of its own, so a test can run it as another user
// or with fewer rights. The front proxy it starts outlives it, as after a fennox command.
//
//   access_tool ensure-site-access ROOT SITE_ID
//   access_tool ensure-hosts-entry ROOT SITE_ID     (only when hosts_entry_missing says so)
//   access_tool remove-hosts-entries ROOT SITE_ID
//   access_tool ensure-front-proxy ROOT allow|deny [SITE_NAME]   (the name its advice gives)
//
// ROOT holds the run's folders (see world.hpp). Prints each warning as "warning: TEXT", then "done".
#include <cstdio>
#include <string>
#include <vector>

#include "access/front_proxy.hpp"
#include "access/hosts_advice.hpp"
#include "access/site_access.hpp"
#include "world.hpp"

using namespace fennox;
using namespace fennox::access;

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() != 3 && !(args.size() == 4 && args[0] == "ensure-front-proxy")) {
        std::fprintf(stderr,
                     "usage: access_tool ensure-site-access|ensure-hosts-entry|remove-hosts-entries ROOT SITE_ID | "
                     "ensure-front-proxy ROOT allow|deny [SITE_NAME]\n");
        return 2;
    }
    const Paths paths = test::paths_below(args[1]);
    const GlobalConfig config = GlobalConfig::defaults();
    const std::filesystem::path ca_dir = paths.ca_dir();
    Store store = test::open_store(paths);
    router::Router router(test::nginx_of(paths, config), paths.router_dir());
    const ca::LocalCa authority = test::open_ca(paths);
    AccessScope scope{store, router, paths, config, ca_dir, authority};

    std::vector<std::string> warnings;
    if (args[0] == "ensure-site-access" || args[0] == "ensure-hosts-entry" || args[0] == "remove-hosts-entries") {
        auto site = store.get_site(std::stoll(args[2]));
        if (!site || !*site) {
            std::fprintf(stderr, "no site %s\n", args[2].c_str());
            return 2;
        }
        if (args[0] == "ensure-site-access") {
            warnings = ensure_site_access(scope, **site);
        } else if (args[0] == "ensure-hosts-entry") {
            if (hosts_entry_missing(paths, **site)) {
                if (auto added = ensure_hosts_entry(paths, **site); !added) {
                    warnings.push_back(added.error().taken_by ? name_taken_problem(**site, *added.error().taken_by)
                                                              : added.error().error.display());
                }
            }
        } else {
            for (const auto& failed : remove_hosts_entries(paths, (*site)->id, (*site)->domain)) {
                warnings.push_back(failed.display());
            }
        }
    } else if (args[0] == "ensure-front-proxy") {
        warnings = ensure_front_proxy(scope, args[2] == "allow", args.size() > 3 ? args[3] : std::string());
    } else {
        return 2;
    }
    for (const auto& warning : warnings) std::printf("warning: %s\n", warning.c_str());
    std::printf("done\n");
    router.detach();
    return 0;
}
