#include "helper/hosts_block.hpp"

#include <algorithm>
#include <optional>

#include "helper/hosts_key.hpp"
#include "helper/text.hpp"

namespace fennox::helper {
namespace {

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    // std::string_view compares through char_traits<char>, which orders bytes as unsigned char.
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));  // a last piece without a line feed
            break;
        }
        std::string_view line = text.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = lf + 1;
    }
    return lines;
}

std::optional<ManagedHostsEntry> read_entry(std::string_view line) {
    const std::size_t hash = line.find('#');
    if (hash == std::string_view::npos) return std::nullopt;
    const auto tokens = text::split_whitespace(line.substr(0, hash));
    if (tokens.size() < 2) return std::nullopt;
    ManagedHostsEntry entry{"", std::string(tokens[0]), std::string(tokens[1])};
    constexpr std::string_view site_prefix = "site:";
    const std::string_view comment = text::trim(line.substr(hash + 1));
    if (comment.starts_with(site_prefix)) entry.site_id = std::string(comment.substr(site_prefix.size()));
    return entry;
}

}  // namespace

std::strong_ordering operator<=>(const ManagedHostsEntry& a, const ManagedHostsEntry& b) {
    if (const auto c = compare_bytes(a.site_id, b.site_id); c != 0) return c;
    if (const auto c = compare_bytes(a.ip, b.ip); c != 0) return c;
    return compare_bytes(a.hostname, b.hostname);
}

HostsFile parse_hosts_file(std::string_view text) {
    HostsFile file;
    bool inside = false;
    for (const std::string_view line : split_lines(text)) {
        const std::string_view trimmed = text::trim(line);
        if (trimmed == hosts_end_marker) {
            inside = false;
        } else if (trimmed == hosts_begin_marker) {
            inside = true;
        } else if (inside) {
            if (auto entry = read_entry(line)) file.entries.push_back(std::move(*entry));
        } else {
            file.other_lines.emplace_back(line);
        }
    }
    return file;
}

void drop_site_entries(std::vector<ManagedHostsEntry>& entries, std::string_view site_id) {
    std::erase_if(entries, [&](const ManagedHostsEntry& e) { return e.site_id == site_id; });
}

void drop_superseded_entries(std::vector<ManagedHostsEntry>& entries, std::string_view site_id,
                             const std::vector<std::string>& hostnames) {
    const auto key = parse_hosts_key(site_id);
    if (!key || key->owner.empty()) return;
    std::erase_if(entries, [&](const ManagedHostsEntry& e) {
        return e.site_id == key->number && std::find(hostnames.begin(), hostnames.end(), e.hostname) != hostnames.end();
    });
}

void dedup_entries(std::vector<ManagedHostsEntry>& entries) {
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
}

std::string render_hosts_file(const std::vector<std::string>& other_lines, std::vector<ManagedHostsEntry> entries) {
    std::string out;
    for (const auto& line : other_lines) {
        out += line;
        out += '\n';
    }
    if (entries.empty()) return out;
    std::sort(entries.begin(), entries.end());
    dedup_entries(entries);
    out += hosts_begin_marker;
    out += '\n';
    for (const auto& e : entries) {
        out += e.ip + " " + e.hostname + " # site:" + e.site_id + "\n";
    }
    out += hosts_end_marker;
    out += '\n';
    return out;
}

}  // namespace fennox::helper
