/*
 * Reads hosts file text into other lines and managed entries, and writes both back as text; the
 * disk is never touched here. parse_hosts_file walks views of the text, using the two markers to
 * decide which lines go to read_entry, which copies what it keeps. drop_site_lines can then thin
 * the entries out before render_hosts_file sorts, de-duplicates and prints them after the other
 * lines. Reading and writing share the markers and account_prefix, so the line format has to
 * change on both sides together.
 */
#include "helper/hosts_block.hpp"

#include <algorithm>
#include <optional>

#include "helper/host_name.hpp"
#include "helper/hosts_key.hpp"
#include "helper/text.hpp"
#include "helper/user_id.hpp"

namespace fennox::helper {
namespace {

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    // std::string_view compares through char_traits<char>, which orders bytes as unsigned char.
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// The returned views point into `text`, which must outlive them. Empty text gives no lines, and a
// final line feed adds no empty one: "a\nb\n" gives two.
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
        // One carriage return goes, and only in front of a line feed; a last piece without a line
        // feed keeps its own.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = lf + 1;
    }
    return lines;
}

constexpr std::string_view account_prefix = "uid:";

// "uid:{digits}" naming a user id (the value -1 names none).
std::optional<uid_t> read_account(std::string_view word) {
    if (!word.starts_with(account_prefix)) return std::nullopt;
    return parse_user_id(word.substr(account_prefix.size()));
}

// The text after "site:": the site id, then, after white space, the account's record when there is one.
void read_key_and_account(std::string_view rest, ManagedHostsEntry& entry) {
    // The whole text is the site id unless a valid account record is found; the early returns
    // below leave it so.
    entry.site_id = std::string(rest);
    const auto words = text::split_whitespace(rest);
    if (words.empty()) return;
    // The words are views into `rest`, so the pointer difference is an offset: in "7 uid:1000" the
    // record starts at 2, which leaves site id "7" and account 1000.
    const std::size_t record_at = static_cast<std::size_t>(words.back().data() - rest.data());
    if (record_at == 0) return;  // no white space before it: part of the site id
    const auto account = read_account(words.back());
    if (!account) return;
    // The site id keeps any white space at its start, as it always did; the white space before the record goes.
    const std::string_view before = rest.substr(0, record_at);
    const std::string_view trimmed = text::trim(before);
    // Counts the leading white space back in: " 7 " trims to one character at offset 1, so the end
    // is 2 and " 7" stays. A blank text gives 0 without using the trimmed view's pointer.
    const std::size_t end = trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - before.data()) + trimmed.size();
    entry.site_id = std::string(before.substr(0, end));
    entry.account = account;
}

std::optional<ManagedHostsEntry> read_entry(std::string_view line) {
    const std::size_t hash = line.find('#');
    if (hash == std::string_view::npos) return std::nullopt;
    // Only the address and the first host name are kept; with fewer than two words there is no
    // entry.
    const auto tokens = text::split_whitespace(line.substr(0, hash));
    if (tokens.size() < 2) return std::nullopt;
    ManagedHostsEntry entry{"", std::string(tokens[0]), std::string(tokens[1]), std::nullopt};
    constexpr std::string_view site_prefix = "site:";
    const std::string_view comment = text::trim(line.substr(hash + 1));
    if (comment.starts_with(site_prefix)) read_key_and_account(comment.substr(site_prefix.size()), entry);
    return entry;
}

}  // namespace

// Gives equal exactly when the defaulted operator== does, so sorting puts equal entries side by
// side for dedup_entries. Site ids compare as text, not as numbers: "10" comes before "9".
std::strong_ordering operator<=>(const ManagedHostsEntry& a, const ManagedHostsEntry& b) {
    if (const auto c = compare_bytes(a.site_id, b.site_id); c != 0) return c;
    if (const auto c = compare_bytes(a.ip, b.ip); c != 0) return c;
    if (const auto c = compare_bytes(a.hostname, b.hostname); c != 0) return c;
    return a.account <=> b.account;
}

HostsFile parse_hosts_file(std::string_view text) {
    HostsFile file;
    bool inside = false;
    for (const std::string_view line : split_lines(text)) {
        const std::string_view trimmed = text::trim(line);
        // Markers are tested before `inside`, so they never reach `other_lines`: an END outside a
        // block is dropped, and a second BEGIN inside one changes nothing.
        if (trimmed == hosts_end_marker) {
            inside = false;
        } else if (trimmed == hosts_begin_marker) {
            inside = true;
        } else if (inside) {
            // A line in the block that yields no entry is kept nowhere, so rendering the result
            // leaves it out.
            if (auto entry = read_entry(line)) file.entries.push_back(std::move(*entry));
        } else {
            file.other_lines.emplace_back(line);
        }
    }
    file.unterminated_block = inside;
    return file;
}

std::string unterminated_block_message() {
    return "the hosts file was left unchanged: it has the line \"" + std::string(hosts_begin_marker) +
           "\" with no line \"" + std::string(hosts_end_marker) +
           "\" after it, so the lines that follow cannot be told apart from fennox's own; put the end marker "
           "after the managed lines or take the begin marker out";
}

// With site id "7@0123456789abcdef" and host name "a.test", an entry keyed "7" for "a.test" is
// held, while one keyed "7" for "b.test" is not. The entry's account plays no part.
bool SiteLines::holds(const ManagedHostsEntry& entry) const {
    if (entry.site_id == site_id) return true;
    if (hostnames == nullptr) return false;
    const auto key = parse_hosts_key(site_id);
    if (!key || key->owner.empty() || entry.site_id != key->number) return false;
    return std::any_of(hostnames->begin(), hostnames->end(),
                       [&](const std::string& name) { return same_host_name(name, entry.hostname); });
}

void drop_site_lines(std::vector<ManagedHostsEntry>& entries, const SiteLines& lines) {
    std::erase_if(entries, [&](const ManagedHostsEntry& e) { return lines.holds(e); });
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
    // Without entries the markers go too, so dropping the last entry removes the whole block.
    if (entries.empty()) return out;
    std::sort(entries.begin(), entries.end());
    dedup_entries(entries);
    out += hosts_begin_marker;
    out += '\n';
    for (const auto& e : entries) {
        out += e.ip + " " + e.hostname + " # site:" + e.site_id;
        if (e.account) out += " " + std::string(account_prefix) + std::to_string(*e.account);
        out += '\n';
    }
    out += hosts_end_marker;
    out += '\n';
    return out;
}

}  // namespace fennox::helper
