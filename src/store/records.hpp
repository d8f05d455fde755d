/*
 * Plain value types that carry rows between the store and its callers. Site and Blueprint hold a
 * row with its id, while the New types hold what a caller supplies for an insert.
 */
#pragma once
// The records kept in the state database.
#include <cstdint>
#include <string>
#include <string_view>

namespace fennox {

enum class SiteStatus { Stopped, Starting, Running, Error };

// "stopped", "starting", "running", "error".
std::string_view site_status_str(SiteStatus status);
// Exact, case-sensitive; every unknown text reads as Stopped.
SiteStatus site_status_parse(std::string_view text);

struct Site {
    std::int64_t id = 0;
    std::string name;
    std::string domain;
    std::string path;
    std::string php_version;
    std::string web_server;
    std::string db_engine;
    std::string db_version;
    std::string db_name;
    std::uint16_t http_port = 0;
    std::uint16_t https_port = 0;
    // False here, although the column's own default is 1 for rows older than the flag.
    bool https = false;
    SiteStatus status = SiteStatus::Stopped;
    bool xdebug_enabled = false;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const Site&, const Site&) = default;
};

// Leaves out the id, status, Xdebug flag and timestamps, which the sites table can fill in itself.
struct NewSite {
    std::string name;
    std::string domain;
    std::string path;
    std::string php_version;
    std::string web_server;
    std::string db_engine;
    std::string db_version;
    std::string db_name;
    std::uint16_t http_port = 0;
    std::uint16_t https_port = 0;
    bool https = false;
};

struct Blueprint {
    std::int64_t id = 0;
    std::string name;
    std::string php_version;
    std::string wp_version;
    std::string plugins_json;
    std::string settings_json;

    friend bool operator==(const Blueprint&, const Blueprint&) = default;
};

// Holds views, not copies: the caller's strings must stay alive until insert_blueprint returns.
struct NewBlueprint {
    std::string_view name;
    std::string_view php_version;
    std::string_view wp_version;
    std::string_view plugins_json;
    std::string_view settings_json;
};

}  // namespace fennox
