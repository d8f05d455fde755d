/*
 * Reads the embedded JSON lists of .deb packages into typed records: PHP bundles by version, the
 * single Apache bundle and the extra MySQL libraries. Each text is parsed strictly, then taken
 * apart by small field readers that stop at the first problem and return it as plain text. On the
 * way up, callers add where it happened, and the public parse functions turn the text into a
 * RuntimeError. One bad record therefore refuses the whole list; no partial result is returned.
 */
#include "runtime/manifest.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>

#include "app/names.hpp"
#include "runtime/embedded.hpp"
#include "runtime/entry_path.hpp"
#include "runtime/verify.hpp"

namespace fennox::runtime::debbundle {

namespace {

using nlohmann::json;
// Errors stay plain strings inside this namespace so that each level can put its own context in
// front.
template <typename T>
using Read = std::expected<T, std::string>;

// Parses strictly and refuses a key given twice in one record. `map_key` names the member of the
// top-level object whose own members form a map (later entries win there).
Read<json> parse_strict(std::string_view text, std::string_view map_key) {
    // One entry per object or array currently open. The keys seen are kept per level, so the same
    // key in two sibling records is no duplicate.
    struct Level {
        bool is_object;
        bool is_map;
        std::set<std::string> keys;
        std::string last_key;
    };
    std::vector<Level> stack;
    std::optional<std::string> duplicate;
    // The JSON library would silently keep one value of a repeated key, so duplicates have to be
    // caught while parsing, from the key events.
    auto callback = [&](int, json::parse_event_t event, json& parsed) -> bool {
        switch (event) {
            case json::parse_event_t::object_start: {
                // Evaluated before the push, so a stack of one means the new object sits directly
                // in the top-level one. For {"versions": {"8.3.30": {...}}} the object after
                // "versions" is the map; the bundle inside it opens at depth two and is checked
                // for duplicates again.
                bool is_map = stack.size() == 1 && stack.back().is_object && stack.back().last_key == map_key;
                stack.push_back({true, is_map, {}, {}});
                break;
            }
            case json::parse_event_t::array_start: stack.push_back({false, false, {}, {}}); break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!stack.empty()) stack.pop_back();
                break;
            case json::parse_event_t::key:
                if (!stack.empty()) {
                    auto& level = stack.back();
                    std::string key = parsed.get<std::string>();
                    // In a map the first test fails and the key is not even recorded. Elsewhere a
                    // failed insert means a repeat, and only the first one is remembered for the
                    // message.
                    if (!level.is_map && !level.keys.insert(key).second && !duplicate) duplicate = key;
                    level.last_key = std::move(key);
                }
                break;
            case json::parse_event_t::value: break;
        }
        // Returning true keeps the element; false would drop it from the document.
        return true;
    };
    try {
        // The two flags ask for exceptions on bad syntax and for comments to be refused. A syntax
        // error throws before the duplicate check, so it is the one reported when a text has both.
        json doc = json::parse(text.begin(), text.end(), callback, true, false);
        if (duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
        return doc;
    } catch (const json::exception& e) {
        std::string what = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag.
        if (auto close = what.find("] "); what.starts_with("[json.") && close != std::string::npos) what.erase(0, close + 2);
        return std::unexpected(what);
    }
}

// The pointer refers into `obj` and lives only as long as that document. A member set to null
// counts as present, so the type checks of the callers refuse it.
Read<const json*> field(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::unexpected(fmt::format("missing field `{}`", key));
    return &*it;
}

Read<std::string> string_field(const json& obj, const char* key) {
    auto value = field(obj, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return std::unexpected(fmt::format("invalid type for field `{}`: expected a string", key));
    return (*value)->get<std::string>();
}

// Absent and null both give an empty optional, while an empty string is returned as a value. A
// member of another type is an error, not treated as absent.
Read<std::optional<std::string>> optional_string(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return std::unexpected(fmt::format("invalid type for field `{}`: expected a string", key));
    return std::optional<std::string>(it->get<std::string>());
}

// A path inside an install root: relative, plain parts only.
Read<std::string> root_path_field(const json& obj, const char* key) {
    auto value = string_field(obj, key);
    if (!value) return value;
    auto clean = sanitize_entry_path(*value);
    // Compares the cleaned path with the original, so a path that cleaning would alter is refused
    // rather than quietly rewritten.
    if (!clean || *clean != *value || value->empty()) {
        return std::unexpected(fmt::format("field `{}`: '{}' is not a relative path inside the install folder", key, *value));
    }
    return value;
}

// The name later becomes part of a file name in the staging folder, so it is held to a short list
// of characters without a slash or space. The size test rules out a bare ".deb". Characters such
// as + and ~ occur in Debian version numbers.
bool file_name_ok(std::string_view name) {
    if (!name.ends_with(".deb") || name.size() <= 4 || name.front() == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
                  c == '-' || c == '_' || c == '~' || c == '%';
        if (!ok) return false;
    }
    return true;
}

Read<DebPackage> read_package(const json& value) {
    if (!value.is_object()) {
        return std::unexpected(std::string(
            "invalid type: a package must be an object with `endpoint`, `path` and `sha256` (its pinned digest)"));
    }
    auto endpoint_text = string_field(value, "endpoint");
    if (!endpoint_text) return std::unexpected(endpoint_text.error());
    auto path = string_field(value, "path");
    if (!path) return std::unexpected(path.error());
    auto sha = string_field(value, "sha256");
    if (!sha) return std::unexpected(sha.error());
    auto endpoint = endpoints::endpoint_from_name(*endpoint_text);
    if (!endpoint) return std::unexpected(fmt::format("unknown endpoint `{}`", *endpoint_text));
    // The order matters: once the leading slash is confirmed, rfind must find one and the substr
    // is valid. "/pool/main/a.deb" has its last slash at 10, so "a.deb" from 11 on is checked as
    // the file name.
    if (!path->starts_with('/') || path->find("/../") != std::string::npos ||
        !file_name_ok(std::string_view(*path).substr(path->rfind('/') + 1))) {
        return std::unexpected(fmt::format("package path '{}' must begin with / and end in a .deb file name", *path));
    }
    if (!is_sha256_hex(*sha)) {
        return std::unexpected(fmt::format("package {}: `sha256` must be 64 hexadecimal digits", *path));
    }
    return DebPackage{*endpoint, std::move(*path), std::move(*sha)};
}

// Keeps the order of the array, which is the order install_bundle fetches and unpacks in. An empty
// array is accepted and gives an empty list.
Read<std::vector<DebPackage>> read_packages(const json& obj, const char* key) {
    auto value = field(obj, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_array()) return std::unexpected(fmt::format("invalid type for field `{}`: expected an array", key));
    std::vector<DebPackage> out;
    for (const auto& item : **value) {
        auto package = read_package(item);
        if (!package) return std::unexpected(package.error());
        out.push_back(std::move(*package));
    }
    return out;
}

Read<std::optional<PackageRelease>> read_release(const json& obj) {
    auto name = optional_string(obj, "release");
    if (!name) return std::unexpected(name.error());
    auto suite = optional_string(obj, "suite");
    if (!suite) return std::unexpected(suite.error());
    // The outer star opens the Read, the inner test asks whether the member was given. Neither
    // given means no release; just one, or an empty text, is an error.
    if (!*name && !*suite) return std::optional<PackageRelease>();
    if (!*name || !*suite || (*name)->empty() || (*suite)->empty()) {
        return std::unexpected(std::string("fields `release` and `suite` go together and must not be empty"));
    }
    return std::optional<PackageRelease>(PackageRelease{std::move(**name), std::move(**suite)});
}

// Members not asked for here are ignored, so a misspelled optional key such as `min_glibc` reads
// as absent, whereas a misspelled `exe` or `debs` fails as missing.
Read<DebBundle> read_bundle(const json& value) {
    if (!value.is_object()) return std::unexpected(std::string("invalid type: a bundle must be an object"));
    auto exe = root_path_field(value, "exe");
    if (!exe) return std::unexpected(exe.error());
    auto debs = read_packages(value, "debs");
    if (!debs) return std::unexpected(debs.error());
    auto min_glibc = optional_string(value, "min_glibc");
    if (!min_glibc) return std::unexpected(min_glibc.error());
    auto cgi = optional_string(value, "cgi");
    if (!cgi) return std::unexpected(cgi.error());
    // Checked only when given, which is why root_path_field, which demands the member, is not
    // used.
    if (*cgi) {
        auto clean = sanitize_entry_path(**cgi);
        if (!clean || *clean != **cgi) return std::unexpected(fmt::format("field `cgi`: '{}' is not a relative path", **cgi));
    }
    auto release = read_release(value);
    if (!release) return std::unexpected(release.error());
    // The values are matched by position with the struct's members. `min_glibc` and `cgi` have the
    // same type, so swapping them would still compile.
    return DebBundle{std::move(*exe), std::move(*min_glibc), std::move(*cgi), std::move(*debs), std::move(*release)};
}

Read<Manifest> read_php(std::string_view text) {
    auto doc = parse_strict(text, "versions");
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object()) return std::unexpected(std::string("invalid type: expected an object"));
    auto versions = field(*doc, "versions");
    if (!versions) return std::unexpected(versions.error());
    if (!(*versions)->is_object()) return std::unexpected(std::string("invalid type for field `versions`: expected an object"));
    Manifest manifest;
    for (const auto& [version, value] : (*versions)->items()) {
        // The key becomes a folder name of the runtime cache, so it must pass the same check as a
        // requested version.
        if (auto ok = names::check_version(version); !ok) return std::unexpected(ok.error());
        auto bundle = read_bundle(value);
        // With the prefix added by parse_php_manifest, a missing `exe` reads "php deb manifest:
        // version 8.3.30: missing field `exe`".
        if (!bundle) return std::unexpected(fmt::format("version {}: {}", version, bundle.error()));
        manifest.versions.insert_or_assign(version, std::move(*bundle));
    }
    return manifest;
}

// Unlike the PHP list, this text describes one bundle, with the version as an ordinary member of
// the top-level object and no map of versions.
Read<ApacheBundle> read_apache(std::string_view text) {
    auto doc = parse_strict(text, "");
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object()) return std::unexpected(std::string("invalid type: expected an object"));
    auto version = string_field(*doc, "version");
    if (!version) return std::unexpected(version.error());
    if (auto ok = names::check_version(*version); !ok) return std::unexpected(ok.error());
    auto exe = root_path_field(*doc, "exe");
    if (!exe) return std::unexpected(exe.error());
    auto modules = root_path_field(*doc, "modules");
    if (!modules) return std::unexpected(modules.error());
    auto mime_types = root_path_field(*doc, "mime_types");
    if (!mime_types) return std::unexpected(mime_types.error());
    auto debs = read_packages(*doc, "debs");
    if (!debs) return std::unexpected(debs.error());
    auto release = read_release(*doc);
    if (!release) return std::unexpected(release.error());
    // The first four values are all strings matched by position, so their order must follow the
    // struct's declaration.
    return ApacheBundle{std::move(*version), std::move(*exe),  std::move(*modules),
                        std::move(*mime_types), std::move(*debs), std::move(*release)};
}

Read<std::vector<DebPackage>> read_extras(std::string_view text) {
    auto doc = parse_strict(text, "");
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object()) return std::unexpected(std::string("invalid type: expected an object"));
    return read_packages(*doc, "packages");
}

}  // namespace

std::expected<std::string, RuntimeError> DebPackage::url() const { return endpoints::endpoint_url(endpoint, path); }

// Paths accepted by read_package contain a slash; the whole path is the answer for a package built
// elsewhere without one.
std::string DebPackage::file_name() const {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::expected<Manifest, RuntimeError> parse_php_manifest(std::string_view json) {
    auto read = read_php(json);
    if (!read) return std::unexpected(RuntimeError::other(fmt::format("php deb manifest: {}", read.error())));
    return std::move(*read);
}

std::expected<ApacheBundle, RuntimeError> parse_apache_manifest(std::string_view json) {
    auto read = read_apache(json);
    if (!read) return std::unexpected(RuntimeError::other(fmt::format("apache deb manifest: {}", read.error())));
    return std::move(*read);
}

std::expected<std::vector<DebPackage>, RuntimeError> parse_extras_list(std::string_view json) {
    auto read = read_extras(json);
    if (!read) return std::unexpected(RuntimeError::other(fmt::format("mysql extras list: {}", read.error())));
    return std::move(*read);
}

// Parses the embedded text anew on each call and hands the caller its own copy; nothing is cached
// here.
std::expected<Manifest, RuntimeError> deb_manifest() { return parse_php_manifest(embedded::php_debs_json()); }

}  // namespace fennox::runtime::debbundle

namespace fennox::runtime {

std::expected<debbundle::ApacheBundle, RuntimeError> apache_manifest() {
    return debbundle::parse_apache_manifest(embedded::apache_debs_json());
}

std::expected<std::vector<debbundle::DebPackage>, RuntimeError> mysql_extras() {
    return debbundle::parse_extras_list(embedded::mysql_extras_json());
}

}  // namespace fennox::runtime
