/*
 * Turns a site record into a JSON manifest and back, and checks the values of one that was read.
 * The order of manifest_keys drives the writer and both forms the parser accepts, an object or a
 * bare array; text_field maps a position to its member and take stores a value there. Parsing
 * settles the shape alone: keys, count and JSON types. check_site_manifest applies the rules for
 * the values and is not called by the parser, so a caller that needs both calls it afterwards.
 */
#include "ops/site_manifest.hpp"

#include <array>
#include <fmt/format.h>
#include <map>
#include <nlohmann/json.hpp>

#include "app/names.hpp"
#include "runtime/text.hpp"

namespace fennox::ops {

namespace {

using Json = nlohmann::json;

// The keys in their written order; `https` is the only one that is not a text.
constexpr std::array<std::string_view, 8> manifest_keys = {"name",       "domain",    "php_version", "web_server",
                                                           "db_engine",  "db_version", "db_name",    "https"};

// The case numbers are positions in manifest_keys, so the two change together: index 4 is
// db_engine in both. Null tells the caller that the position, 7 for https, holds no text.
std::string* text_field(SiteManifest& m, std::size_t index) {
    switch (index) {
        case 0: return &m.name;
        case 1: return &m.domain;
        case 2: return &m.php_version;
        case 3: return &m.web_server;
        case 4: return &m.db_engine;
        case 5: return &m.db_version;
        case 6: return &m.db_name;
        default: return nullptr;
    }
}

// A position without a text field is taken as https. On a value of the wrong type the manifest
// keeps what it had.
std::expected<void, std::string> take(SiteManifest& m, std::size_t index, const Json& value) {
    if (std::string* field = text_field(m, index)) {
        if (!value.is_string()) return std::unexpected(fmt::format("{} is not a text", manifest_keys[index]));
        *field = value.get<std::string>();
        return {};
    }
    if (!value.is_boolean()) return std::unexpected("https is not true or false");
    m.https = value.get<bool>();
    return {};
}

}  // namespace

SiteManifest manifest_of(const Site& site) {
    // The values go in by position, so their order has to follow the members of SiteManifest; two
    // swapped texts would still compile.
    return {site.name, site.domain, site.php_version, site.web_server, site.db_engine, site.db_version, site.db_name,
            site.https};
}

std::string write_site_manifest(const SiteManifest& m) {
    // The ordered variant keeps the order of insertion, where plain json would sort the keys.
    nlohmann::ordered_json out;
    // text_field hands out a pointer to change through, which the const argument does not allow.
    SiteManifest copy = m;
    for (std::size_t i = 0; i < manifest_keys.size(); ++i) {
        if (std::string* field = text_field(copy, i)) {
            out[std::string(manifest_keys[i])] = *field;
        } else {
            out[std::string(manifest_keys[i])] = m.https;
        }
    }
    // Texts that are not UTF-8 are written with replacement characters rather than failing.
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<SiteManifest, std::string> parse_site_manifest(std::string_view text) {
    // The reader keeps the last of two equal keys; a manifest must not say two things at once.
    std::map<std::string, int, std::less<>> seen;
    auto count_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Depth 1 means the keys of the outermost object; an equal key inside a nested value is
        // not counted.
        if (depth == 1 && event == Json::parse_event_t::key && parsed.is_string()) ++seen[parsed.get<std::string>()];
        return true;
    };
    const Json doc = Json::parse(text.begin(), text.end(), count_keys, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return std::unexpected("it is not valid JSON");

    SiteManifest m;
    if (doc.is_array()) {
        if (doc.size() != manifest_keys.size()) {
            return std::unexpected(fmt::format("it lists {} values, not {}", doc.size(), manifest_keys.size()));
        }
        // The array form has no keys, so the position alone says which field a value is for.
        for (std::size_t i = 0; i < manifest_keys.size(); ++i) {
            if (auto ok = take(m, i, doc[i]); !ok) return std::unexpected(ok.error());
        }
        return m;
    }
    if (!doc.is_object()) return std::unexpected("it is neither a JSON object nor an array");
    for (std::size_t i = 0; i < manifest_keys.size(); ++i) {
        const std::string key(manifest_keys[i]);
        const auto found = seen.find(key);
        if (found == seen.end()) return std::unexpected(fmt::format("the key {} is missing", key));
        // For {"name":"a","name":"b"} the count is 2 and the text is refused. Keys outside
        // manifest_keys are not looked at and do no harm.
        if (found->second > 1) return std::unexpected(fmt::format("the key {} appears more than once", key));
        if (auto ok = take(m, i, doc.at(key)); !ok) return std::unexpected(ok.error());
    }
    return m;
}

std::optional<SiteManifest> read_site_manifest(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    auto manifest = parse_site_manifest(*text);
    // The reason is dropped here: a missing text and one that does not parse look the same to the
    // caller.
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

std::expected<void, std::string> check_site_manifest(const SiteManifest& m) {
    // Puts the key before the complaint of a name check, so the first failing field is the one
    // named.
    auto rule = [](std::string_view key, names::Check check) -> std::expected<void, std::string> {
        if (!check) return std::unexpected(fmt::format("{}: {}", key, check.error()));
        return {};
    };
    if (auto ok = rule("name", names::check_site_name(m.name)); !ok) return ok;
    if (auto ok = rule("domain", names::check_domain(m.domain)); !ok) return ok;
    if (auto ok = rule("php_version", names::check_version(m.php_version)); !ok) return ok;
    if (m.web_server != "nginx" && m.web_server != "apache") {
        return std::unexpected(fmt::format("web_server: '{}' is neither nginx nor apache", m.web_server));
    }
    if (!runtime::text::iequals(m.db_engine, "mariadb") && !runtime::text::iequals(m.db_engine, "mysql")) {
        return std::unexpected(fmt::format("db_engine: '{}' is neither mariadb nor mysql", m.db_engine));
    }
    if (auto ok = rule("db_version", names::check_version(m.db_version)); !ok) return ok;
    if (auto ok = rule("db_name", names::check_db_name(m.db_name)); !ok) return ok;
    return {};
}

}  // namespace fennox::ops
