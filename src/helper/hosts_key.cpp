/*
 * Splits a hosts key at its first '@' and accepts it only when each part has the right form.
 */
#include "helper/hosts_key.hpp"

namespace fennox::helper {
namespace {

bool all_of(std::string_view text, bool (*allowed)(char)) {
    for (char c : text) {
        if (!allowed(c)) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

std::optional<HostsKey> parse_hosts_key(std::string_view key) {
    const std::size_t at = key.find('@');
    // Without '@' the count is npos, which takes the whole key. Both parts are views into `key`.
    HostsKey parts{key.substr(0, at), {}};
    if (parts.number.empty() || !all_of(parts.number, is_digit)) return std::nullopt;
    if (at == std::string_view::npos) return parts;
    parts.owner = key.substr(at + 1);
    // "7@" fails on length, so an empty owner in a result means the older form.
    if (parts.owner.size() != hosts_owner_length || !all_of(parts.owner, is_lower_hex)) return std::nullopt;
    return parts;
}

}  // namespace fennox::helper
