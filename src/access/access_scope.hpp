#pragma once
// What the site-access operations use of a run: the site store, the front proxy controller, the
// folders, the settings and the certificate authority (its folder, and the authority itself, which
// issues a site's certificate anew when it was signed by an earlier one). The caller owns them all;
// the scope only lends them for the call.
#include <filesystem>

#include "app/global_config.hpp"
#include "app/paths.hpp"
#include "ca/local_ca.hpp"
#include "router/router.hpp"
#include "store/store.hpp"

namespace fennox::access {

struct AccessScope {
    Store& store;
    router::Router& router;
    const Paths& paths;
    const GlobalConfig& config;
    const std::filesystem::path& ca_dir;
    const ca::LocalCa& ca;
};

}  // namespace fennox::access
