#pragma once
// The manifest an exported site carries at the top of its archive: what the site is made of, so
// that an import gives the new site the same PHP, web server and database.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/records.hpp"

namespace fennox::ops {

// The manifest's name in the archive.
inline constexpr std::string_view site_manifest_file = "fennox-site.json";

struct SiteManifest {
    std::string name;
    std::string domain;
    std::string php_version;
    std::string web_server;
    std::string db_engine;
    std::string db_version;
    std::string db_name;
    bool https = false;

    friend bool operator==(const SiteManifest&, const SiteManifest&) = default;
};

// The manifest of a stored site.
SiteManifest manifest_of(const Site& site);

// The written form: one JSON object with the eight keys in the order of the struct, one per line
// indented by two spaces, "key": value, no line end after the closing brace.
std::string write_site_manifest(const SiteManifest& manifest);

// Reads a manifest: a JSON object holding each of the eight keys exactly once (other keys skipped,
// whatever their values), or an array of exactly eight values in the struct's order; texts must be
// strings and `https` a boolean; white space may surround the value, nothing else may follow it.
// The error says what is wrong.
std::expected<SiteManifest, std::string> parse_site_manifest(std::string_view text);

// parse_site_manifest without the reason: none for no text or a text that is not a manifest.
std::optional<SiteManifest> read_site_manifest(std::optional<std::string_view> text);

// Whether every value may be used to make a site: the name rule for the name, domain and database
// name; versions as numbers (no alias: a site records the version it runs); "nginx" or "apache" for
// the web server and "mariadb" or "mysql" for the engine, in any letter case. Returns the manifest
// as a site takes it, the web server and engine in lower case. The error names the key and carries
// the rule's message.
std::expected<SiteManifest, std::string> check_site_manifest(SiteManifest manifest);

}  // namespace fennox::ops
