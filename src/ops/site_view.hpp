#pragma once
// What site operations return about one site and what the command line prints from. The view
// carries no path, database name or update time of the site, and its port only as the local
// address of a site whose domain does not lead to it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// The WordPress version of a site until it is known: one em dash.
inline constexpr std::string_view unknown_wp_version = "\u2014";

struct SiteView {
    std::int64_t id = 0;
    std::string name;
    std::string domain;
    std::string url;        // "{scheme}://{domain}", no port
    std::string admin_url;  // "{url}/wp-admin"
    std::string php_version;
    std::string web_server;
    std::string db_engine;
    std::string db_version;
    std::string status;  // "stopped", "starting", "running" or "error"
    std::string created_at;
    std::string wp_version{unknown_wp_version};
    bool https = false;
    bool xdebug_enabled = false;
    // For a site just created or started whose domain does not bring the browser to it, where it
    // answers instead ("http://127.0.0.1:{port}"); empty otherwise.
    std::string local_address;
    // Texts the operation wants shown after its result line.
    std::vector<std::string> warnings;

    // The record's view, with the WordPress version not known yet and no warnings.
    static SiteView from_site(const Site& site);

    friend bool operator==(const SiteView&, const SiteView&) = default;
};

// "https://{domain}" when the site's https flag is set, else "http://{domain}".
std::string site_url(const Site& site);

// from_site with the WordPress version installed in the site's `app` folder (or unknown). Never fails.
SiteView site_view_with_wp_version(const AppContext& ctx, const Site& site);

}  // namespace fennox::ops
