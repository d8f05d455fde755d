/*
 * Reads the managed block out of the text of a hosts file and answers questions about its entries.
 * One pass follows the markers and hands each line between them to a reader that splits off
 * address, name and comment; the comment is then parted into key and account. The lookup for a
 * site runs over the resulting list. No file is touched and no error is reported: a line or key
 * that does not fit is skipped or gives none.
 */
#include "access/hosts_block.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "access/text_lines.hpp"
#include "app/utf8.hpp"

namespace fennox::access {
namespace {

constexpr std::string_view key_prefix = "site:";
constexpr std::string_view account_prefix = "uid:";

// True for an empty text, so callers test for emptiness or length themselves.
bool all_of(std::string_view text, bool (*allowed)(char)) {
    for (char c : text) {
        if (!allowed(c)) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// "uid:{digits}" naming a user id (the value -1 names none).
std::optional<std::uint32_t> read_account(std::string_view word) {
    if (!word.starts_with(account_prefix)) return std::nullopt;
    const std::string_view digits = word.substr(account_prefix.size());
    if (digits.empty() || !all_of(digits, is_digit)) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits beyond 32 bits end here: uid:4294967296 is out of range, while 4294967295 still fits
    // and is refused by the next test.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    if (value == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return value;
}

// The text after "site:": the key, then, after white space, the account's record when there is one.
void read_key_and_account(std::string_view rest, ManagedHostsLine& entry) {
    // The whole rest is the key unless its last word proves to be a valid record, so "7 uid:x"
    // stays a key as it stands.
    entry.key = std::string(rest);
    const auto words = split_unicode_space(rest);
    if (words.empty()) return;
    // The words are views into the rest, so the pointer difference is the offset of the last one.
    // In "7 uid:1000" it is 2; the text before it is "7 ", which leaves the key "7".
    const auto record_at = static_cast<std::size_t>(words.back().data() - rest.data());
    if (record_at == 0) return;  // no white space before it: part of the key
    const auto account = read_account(words.back());
    if (!account) return;
    // The key keeps white space at its start (such a key is no key, and stays one); the white space before the
    // record goes.
    const std::string_view before = rest.substr(0, record_at);
    const std::string_view trimmed = trim_unicode_space(before);
    const std::size_t end =
        trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - before.data()) + trimmed.size();
    entry.key = std::string(before.substr(0, end));
    entry.account = account;
}

std::optional<ManagedHostsLine> read_line(std::string_view line) {
    // A line that starts with "#" has no words before it and is dropped below, as is a line
    // without any "#".
    const std::size_t hash = line.find('#');
    if (hash == std::string_view::npos) return std::nullopt;
    const auto words = split_unicode_space(line.substr(0, hash));
    if (words.size() < 2) return std::nullopt;
    // Only the first name after the address is kept; further names on the line are ignored.
    ManagedHostsLine entry{"", std::string(words[0]), std::string(words[1]), std::nullopt};
    const std::string_view comment = trim_unicode_space(line.substr(hash + 1));
    if (comment.starts_with(key_prefix)) read_key_and_account(comment.substr(key_prefix.size()), entry);
    return entry;
}

}  // namespace

bool is_hosts_owner(std::string_view owner) {
    return owner.size() == hosts_owner_length && all_of(owner, is_lower_hex);
}

std::optional<HostsKey> parse_hosts_key(std::string_view key) {
    const std::size_t at = key.find('@');
    // Without an "@" the position is npos and the number takes the whole text. Both parts are
    // views into the key, which must outlive them.
    HostsKey parts{key.substr(0, at), {}};
    if (parts.number.empty() || !all_of(parts.number, is_digit)) return std::nullopt;
    if (at == std::string_view::npos) return parts;
    parts.owner = key.substr(at + 1);
    // "7@" fails here, so an empty owner in the result can only mean the older form.
    if (!is_hosts_owner(parts.owner)) return std::nullopt;
    return parts;
}

std::string hosts_key(std::int64_t site_id, std::string_view owner) {
    return std::to_string(site_id) + "@" + std::string(owner);
}

std::vector<ManagedHostsLine> managed_hosts_lines(std::string_view text) {
    std::vector<ManagedHostsLine> lines;
    bool inside = false;
    for (const std::string_view line : split_lines(text)) {
        const std::string_view trimmed = trim_unicode_space(line);
        if (trimmed == managed_block_end) {
            inside = false;
        } else if (trimmed == managed_block_begin) {
            inside = true;
        } else if (inside) {
            if (auto entry = read_line(line)) lines.push_back(std::move(*entry));
        }
    }
    return lines;
}

bool same_host_name(std::string_view a, std::string_view b) {
    // Takes off a single dot: "a.test." equals "a.test", but "a.test.." does not.
    auto without_final_dot = [](std::string_view name) {
        if (name.ends_with('.')) name.remove_suffix(1);
        return name;
    };
    a = without_final_dot(a);
    b = without_final_dot(b);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

SiteHostsEntry site_hosts_entry(std::string_view text, std::string_view domain, std::int64_t site_id,
                                const std::optional<std::string>& owner) {
    const std::string number = std::to_string(site_id);
    const std::string own = owner ? hosts_key(site_id, *owner) : std::string();
    SiteHostsEntry found = SiteHostsEntry::None;
    for (const auto& line : managed_hosts_lines(text)) {
        if (line.hostname != domain) continue;
        // The owner is tested first because without one the own key is empty and would equal the
        // empty key of a line that names no site.
        if (owner && line.key == own) return SiteHostsEntry::Own;
        // Remembered rather than returned, since a later line may still carry the site's full key.
        if (line.key == number) found = SiteHostsEntry::Older;
    }
    return found;
}

}  // namespace fennox::access
