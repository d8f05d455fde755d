/*
 * Turns a stored site into JSON text and reads such text back in two stages, first its form, then
 * its values. One key table serves both directions and is paired by index with the struct's fields
 * through text_field, so the table, the switch and the struct must keep the same order.
 * parse_site_manifest settles only that each field is given once with the right type; its result
 * may still hold values no site can have. check_site_manifest judges those values, so it has to
 * run before a site is made from a parsed manifest. Both return the first problem they meet as a
 * message.
 */
#include "ops/transfer/site_manifest.hpp"

#include <array>
#include <fmt/format.h>
#include <initializer_list>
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

// Indexes follow manifest_keys: 4 is db_engine in both. Index 7, https, gives null, and the
// callers take null to mean the boolean, so a new text key without a case here would be handled as
// https.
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

// Types are matched strictly and nothing is converted: the number 8.2 for php_version is refused,
// and so is the text "true" for https.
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

// The one of `known` (lower-case names) that `text` is in any letter case.
std::optional<std::string_view> lower_case_name(std::string_view text, std::initializer_list<std::string_view> known) {
    // The result is the entry of known, not text itself: "Apache" gives "apache". It points into
    // the caller's string literals, which outlive the list.
    for (std::string_view name : known) {
        if (runtime::text::iequals(text, name)) return name;
    }
    return std::nullopt;
}

}  // namespace

SiteManifest manifest_of(const Site& site) {
    return {site.name, site.domain, site.php_version, site.web_server, site.db_engine, site.db_version, site.db_name,
            site.https};
}

std::string write_site_manifest(const SiteManifest& m) {
    // ordered_json keeps the keys in the order they are added; the plain json type would sort them
    // and put db_engine first.
    nlohmann::ordered_json out;
    // text_field needs a manifest it may change, which m is not; the copy is only read.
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
    // Depth 1 is the outermost object, so {"name": "a", "extra": {"name": "b"}} counts one name.
    // Returning true keeps every parsed value in the document.
    auto count_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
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
        for (std::size_t i = 0; i < manifest_keys.size(); ++i) {
            if (auto ok = take(m, i, doc[i]); !ok) return std::unexpected(ok.error());
        }
        return m;
    }
    if (!doc.is_object()) return std::unexpected("it is neither a JSON object nor an array");
    // The count is looked up before doc.at, which would throw for a missing key. Walking
    // manifest_keys instead of doc leaves other keys unread and fixes which error is reported
    // first.
    for (std::size_t i = 0; i < manifest_keys.size(); ++i) {
        const std::string key(manifest_keys[i]);
        const auto found = seen.find(key);
        if (found == seen.end()) return std::unexpected(fmt::format("the key {} is missing", key));
        if (found->second > 1) return std::unexpected(fmt::format("the key {} appears more than once", key));
        if (auto ok = take(m, i, doc.at(key)); !ok) return std::unexpected(ok.error());
    }
    return m;
}

std::optional<SiteManifest> read_site_manifest(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    auto manifest = parse_site_manifest(*text);
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

std::expected<SiteManifest, std::string> check_site_manifest(SiteManifest m) {
    auto rule = [](std::string_view key, names::Check check) -> std::expected<void, std::string> {
        if (!check) return std::unexpected(fmt::format("{}: {}", key, check.error()));
        return {};
    };
    if (auto ok = rule("name", names::check_site_name(m.name)); !ok) return std::unexpected(ok.error());
    if (auto ok = rule("domain", names::check_domain(m.domain)); !ok) return std::unexpected(ok.error());
    if (auto ok = rule("php_version", names::check_version_number(m.php_version)); !ok) {
        return std::unexpected(ok.error());
    }
    // web_server is overwritten only on a match, so the error below still quotes the text as it
    // was given.
    if (auto server = lower_case_name(m.web_server, {"nginx", "apache"})) {
        m.web_server = *server;
    } else {
        return std::unexpected(fmt::format("web_server: '{}' is neither nginx nor apache", m.web_server));
    }
    if (auto engine = lower_case_name(m.db_engine, {"mariadb", "mysql"})) {
        m.db_engine = *engine;
    } else {
        return std::unexpected(fmt::format("db_engine: '{}' is neither mariadb nor mysql", m.db_engine));
    }
    if (auto ok = rule("db_version", names::check_version_number(m.db_version)); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = rule("db_name", names::check_db_name(m.db_name)); !ok) return std::unexpected(ok.error());
    return m;
}

}  // namespace fennox::ops
