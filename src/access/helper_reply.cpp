/*
 * Reads the helper's answer in three stages: read_helper_reply picks the line,
 * parse_without_repeated_keys turns it into JSON, and reply_of checks the fields and builds the
 * result. A failure at any stage gives nullopt, so a caller cannot tell an absent reply from a
 * malformed one.
 */
#include "access/helper_reply.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <set>
#include <utility>

#include "access/text_lines.hpp"
#include "app/utf8.hpp"

namespace fennox::elevate {
namespace {

using nlohmann::json;

// An error reply whose code has no row here is rejected whole, its message included, so a new
// HelperErrorCode needs a row, a larger array size and a case in variant_name.
constexpr std::array<std::pair<std::string_view, HelperErrorCode>, 6> codes{{
    {"invalid_argument", HelperErrorCode::InvalidArgument},
    {"not_elevated", HelperErrorCode::NotElevated},
    {"hosts_io", HelperErrorCode::HostsIo},
    {"certutil_failed", HelperErrorCode::CertutilFailed},
    {"port_bind_failed", HelperErrorCode::PortBindFailed},
    {"unsupported", HelperErrorCode::Unsupported},
}};

std::optional<HelperErrorCode> code_from_text(std::string_view text) {
    for (const auto& [name, code] : codes) {
        if (name == text) return code;
    }
    return std::nullopt;
}

// The line's one JSON value, or none when it does not parse or its outer object names a key twice.
std::optional<json> parse_without_repeated_keys(std::string_view line) {
    std::set<std::string> keys;
    bool repeated = false;
    const json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
        // Keys of the outer object arrive at depth 1, so a second "status" there is caught while
        // repeats inside "detail" pass. The parsed value alone would not show that a key came
        // twice.
        if (event == json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second) {
            repeated = true;
        }
        // Returning false would make the parser drop the key's value, so a repeat is only noted in
        // the flag and judged after parsing.
        return true;
    };
    json value = json::parse(line, callback, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated) return std::nullopt;
    return value;
}

bool is_text(const json& object, const char* key) { return object.contains(key) && object.at(key).is_string(); }

std::optional<HelperReply> reply_of(const json& value) {
    // The type checks must come before at and get_ref, which throw on a missing key or a value of
    // another type.
    if (!value.is_object() || !is_text(value, "status")) return std::nullopt;
    const auto& status = value.at("status").get_ref<const std::string&>();
    if (status == "ok") {
        // "detail" need only be present, so null passes; "changed" must be a boolean, but its
        // value is not kept, as ReplyOk has no fields.
        if (!is_text(value, "action") || !value.contains("changed") || !value.at("changed").is_boolean() ||
            !value.contains("detail")) {
            return std::nullopt;
        }
        return ReplyOk{};
    }
    if (status == "error") {
        if (!is_text(value, "action") || !is_text(value, "code") || !is_text(value, "message")) return std::nullopt;
        const auto code = code_from_text(value.at("code").get_ref<const std::string&>());
        if (!code) return std::nullopt;
        return ReplyError{*code, value.at("message").get<std::string>()};
    }
    return std::nullopt;
}

}  // namespace

std::string_view variant_name(HelperErrorCode code) {
    switch (code) {
        case HelperErrorCode::InvalidArgument: return "InvalidArgument";
        case HelperErrorCode::NotElevated: return "NotElevated";
        case HelperErrorCode::HostsIo: return "HostsIo";
        case HelperErrorCode::CertutilFailed: return "CertutilFailed";
        case HelperErrorCode::PortBindFailed: return "PortBindFailed";
        case HelperErrorCode::Unsupported: return "Unsupported";
    }
    return {};
}

std::optional<HelperReply> read_helper_reply(std::string_view output) {
    for (const std::string_view line : access::split_lines(output)) {
        if (!trim_start_unicode_space(line).starts_with('{')) continue;
        const auto value = parse_without_repeated_keys(line);
        if (!value) return std::nullopt;
        return reply_of(*value);
    }
    return std::nullopt;
}

}  // namespace fennox::elevate
