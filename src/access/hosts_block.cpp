#include "access/hosts_block.hpp"

#include "access/text_lines.hpp"
#include "app/utf8.hpp"

namespace fennox::access {
namespace {

constexpr std::string_view key_prefix = "site:";

bool all_of(std::string_view text, bool (*allowed)(char)) {
    for (char c : text) {
        if (!allowed(c)) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

std::optional<ManagedHostsLine> read_line(std::string_view line) {
    const std::size_t hash = line.find('#');
    if (hash == std::string_view::npos) return std::nullopt;
    const auto words = split_unicode_space(line.substr(0, hash));
    if (words.size() < 2) return std::nullopt;
    ManagedHostsLine entry{"", std::string(words[0]), std::string(words[1])};
    const std::string_view comment = trim_unicode_space(line.substr(hash + 1));
    if (comment.starts_with(key_prefix)) entry.key = std::string(comment.substr(key_prefix.size()));
    return entry;
}

}  // namespace

bool is_hosts_owner(std::string_view owner) {
    return owner.size() == hosts_owner_length && all_of(owner, is_lower_hex);
}

std::optional<HostsKey> parse_hosts_key(std::string_view key) {
    const std::size_t at = key.find('@');
    HostsKey parts{key.substr(0, at), {}};
    if (parts.number.empty() || !all_of(parts.number, is_digit)) return std::nullopt;
    if (at == std::string_view::npos) return parts;
    parts.owner = key.substr(at + 1);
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

SiteHostsEntry site_hosts_entry(std::string_view text, std::string_view domain, std::int64_t site_id,
                                const std::optional<std::string>& owner) {
    const std::string number = std::to_string(site_id);
    const std::string own = owner ? hosts_key(site_id, *owner) : std::string();
    SiteHostsEntry found = SiteHostsEntry::None;
    for (const auto& line : managed_hosts_lines(text)) {
        if (line.hostname != domain) continue;
        if (owner && line.key == own) return SiteHostsEntry::Own;
        if (line.key == number) found = SiteHostsEntry::Older;
    }
    return found;
}

}  // namespace fennox::access
