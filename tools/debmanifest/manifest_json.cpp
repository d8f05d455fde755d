/*
 * Turns bundle descriptions into JSON manifest text. The PHP path reads the previous manifest,
 * gathers its bundles in a sorted map, puts the new one among them and writes a fresh document,
 * while the Apache and extras paths build theirs from the arguments alone. All three use the same
 * helpers for package arrays and final text. The timestamp is passed in by the caller, so equal
 * arguments give equal text.
 */
#include "manifest_json.hpp"

#include <chrono>
#include <map>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace fennox::tools {
namespace {

using Json = nlohmann::ordered_json;

Json packages_json(const std::vector<PinnedPackage>& packages) {
    Json out = Json::array();
    for (const auto& p : packages) out.push_back(Json{{"endpoint", p.endpoint}, {"path", p.path}, {"sha256", p.sha256}});
    return out;
}

std::string text_of(const Json& doc) { return doc.dump(2) + "\n"; }

void add_release(Json& obj, const std::optional<ReleaseOf>& release) {
    if (!release) return;
    obj["release"] = release->name;
    obj["suite"] = release->suite;
}

}  // namespace

std::string update_php_manifest(std::string_view existing, const PhpBundleEntry& entry, std::string_view generated,
                                std::string_view note) {
    std::map<std::string, Json> versions;
    // Text that fails to parse, the empty string included, gives a discarded value instead of an
    // exception; is_object() is then false and the map starts empty.
    auto old = Json::parse(existing, nullptr, /*allow_exceptions=*/false);
    if (old.is_object() && old.contains("versions") && old["versions"].is_object()) {
        for (auto& [key, value] : old["versions"].items()) versions[key] = value;
    }
    Json bundle{{"exe", entry.exe}};
    if (entry.min_glibc) bundle["min_glibc"] = *entry.min_glibc;
    bundle["debs"] = packages_json(entry.debs);
    if (entry.cgi) bundle["cgi"] = *entry.cgi;
    add_release(bundle, entry.release);
    versions[entry.version] = bundle;

    Json doc{{"generated", generated}, {"note", note}, {"versions", Json::object()}};
    // ordered_json keeps insertion order, so the map's order becomes the order in the text:
    // compared as bytes, 7.10.0 comes before 7.4.33.
    for (auto& [key, value] : versions) doc["versions"][key] = value;
    return text_of(doc);
}

std::string apache_manifest_text(const ApacheBundleEntry& entry, std::string_view generated, std::string_view note) {
    Json doc{{"generated", generated},      {"note", note},
             {"version", entry.version},    {"exe", entry.exe},
             {"modules", entry.modules},    {"mime_types", entry.mime_types},
             {"debs", packages_json(entry.debs)}};
    add_release(doc, entry.release);
    return text_of(doc);
}

std::string extras_list_text(const std::vector<PinnedPackage>& packages, std::string_view note) {
    return text_of(Json{{"note", note}, {"packages", packages_json(packages)}});
}

std::string utc_timestamp() {
    // Whole seconds keep %S from printing a fraction.
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", now);
}

}  // namespace fennox::tools
