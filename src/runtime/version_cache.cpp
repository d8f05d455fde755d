#include "runtime/version_cache.hpp"

#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"

namespace fennox::runtime::versions {
namespace {

using Json = nlohmann::json;

// Parses the text, failing on a key given twice in any object: the plain parser would keep the
// last one silently, and a cache file that says two things is not trusted.
std::optional<Json> parse_without_duplicate_keys(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open_objects.empty() && parsed.is_string() &&
                    !open_objects.back().insert(parsed.get_ref<const std::string&>()).second)
                    duplicate = true;
                break;
            default: break;
        }
        return true;
    };
    Json value;
    try {
        value = Json::parse(text, watch, /*allow_exceptions=*/false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (duplicate || value.is_discarded()) return std::nullopt;
    return value;
}

// fetched_at must be a non-negative integer: negative numbers parse as signed integers and
// fractional or exponent forms as floating point, both refused.
std::optional<CachedIndex> from_values(const Json& time, const Json& versions) {
    if (!time.is_number_unsigned() || !versions.is_array()) return std::nullopt;
    CachedIndex index;
    index.fetched_at = time.get<std::uint64_t>();
    for (const auto& v : versions) {
        if (!v.is_string()) return std::nullopt;
        index.versions.push_back(v.get<std::string>());
    }
    return index;
}

}  // namespace

std::optional<CachedIndex> parse_cached_index(std::string_view text) {
    auto value = parse_without_duplicate_keys(text);
    if (!value) return std::nullopt;
    if (value->is_array()) {
        if (value->size() != 2) return std::nullopt;
        return from_values((*value)[0], (*value)[1]);
    }
    if (!value->is_object() || !value->contains("fetched_at") || !value->contains("versions")) return std::nullopt;
    return from_values((*value)["fetched_at"], (*value)["versions"]);
}

std::string serialize_cached_index(const CachedIndex& index) {
    std::string out = "{\"fetched_at\":";
    out += std::to_string(index.fetched_at);
    out += ",\"versions\":";
    // Versions reaching the cache passed the version rule, so they are valid UTF-8; replace
    // anything else rather than throw.
    out += nlohmann::json(index.versions).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += '}';
    return out;
}

std::optional<CachedIndex> read_cached_index(const std::filesystem::path& file) {
    auto text = platform::read_file(file);
    if (!text) return std::nullopt;
    return parse_cached_index(*text);
}

bool write_cached_index(const std::filesystem::path& file, const CachedIndex& index) {
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    // Written beside the file and renamed over it, so that two commands refreshing the same list at
    // once never leave a torn file (a reader would only treat it as absent, but ask upstream again).
    return platform::write_file_atomic(file, serialize_cached_index(index), 0644, platform::ReplaceMode::Replace) == 0;
}

std::uint64_t unix_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

bool is_fresh(const CachedIndex& index, std::uint64_t now, std::chrono::seconds ttl) {
    if (index.versions.empty()) return false;
    std::uint64_t age = index.fetched_at > now ? 0 : now - index.fetched_at;
    auto limit = ttl.count() < 0 ? 0 : static_cast<std::uint64_t>(ttl.count());
    return age < limit;
}

}  // namespace fennox::runtime::versions
