#include "runtime/version_pages.hpp"

#include <algorithm>

#include "runtime/version_order.hpp"

namespace fennox::runtime::versions {
namespace {

bool digits_and_dots(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

void add_unique(std::vector<std::string>& out, std::string_view candidate) {
    if (std::ranges::find(out, candidate) == out.end()) out.emplace_back(candidate);
}

// Calls take(rest) for the text after every non-overlapping occurrence of marker.
template <typename F>
void for_each_after(std::string_view page, std::string_view marker, F take) {
    std::size_t pos = 0;
    while ((pos = page.find(marker, pos)) != std::string_view::npos) {
        pos += marker.size();
        take(page.substr(pos));
    }
}

// Calls take(piece, index) for every piece of the page split at each double quote, in order.
template <typename F>
void for_each_quote_piece(std::string_view page, F take) {
    std::size_t start = 0;
    for (std::size_t index = 0;; ++index) {
        auto quote = page.find('"', start);
        if (quote == std::string_view::npos) {
            take(page.substr(start), index);
            return;
        }
        take(page.substr(start, quote - start), index);
        start = quote + 1;
    }
}

// For every occurrence of `marker`: the text after it up to the first `terminator`, when that is a
// three-part version.
std::vector<std::string> candidates_between(std::string_view page, std::string_view marker,
                                            std::string_view terminator) {
    std::vector<std::string> out;
    for_each_after(page, marker, [&](std::string_view rest) {
        auto end = rest.find(terminator);
        if (end == std::string_view::npos) return;
        auto candidate = rest.substr(0, end);
        if (is_three_part_candidate(candidate)) add_unique(out, candidate);
    });
    return out;
}

}  // namespace

bool is_three_part_candidate(std::string_view text) {
    return !text.empty() && text.size() <= 12 && digits_and_dots(text) && std::ranges::count(text, '.') == 2;
}

std::vector<std::string> parse_php_windows_index(std::string_view page, std::string_view arch_suffix) {
    static constexpr std::string_view kNts = "-nts-Win32-";
    std::vector<std::string> out;
    for_each_after(page, "php-", [&](std::string_view rest) {
        auto nts = rest.find(kNts);
        if (nts == std::string_view::npos) return;
        auto candidate = rest.substr(0, nts);
        auto tail = rest.substr(nts + kNts.size());
        auto dash = tail.find('-');
        if (dash == std::string_view::npos) return;
        if (!tail.substr(dash).starts_with(arch_suffix)) return;
        if (!is_three_part_candidate(candidate)) return;
        add_unique(out, candidate);
    });
    return out;
}

std::vector<std::string> parse_php_linux_index(std::string_view page) {
    return candidates_between(page, "php-", "-cli-linux-x86_64.tar.gz");
}

std::vector<std::string> parse_mysql_archives(std::string_view page) {
    std::vector<std::string> out;
    for_each_quote_piece(page, [&](std::string_view piece, std::size_t) {
        if (is_three_part_candidate(piece)) add_unique(out, piece);
    });
    return out;
}

std::vector<std::string> parse_mariadb_listing(std::string_view page) {
    return candidates_between(page, "mariadb-", "/");
}

std::vector<std::string> parse_wordpress_versions(std::string_view answer) {
    std::vector<std::string> out;
    // The pieces at odd positions of the split at '"' are the texts between an opening and a
    // closing quote: versions and status words; the status words hold no dot.
    for_each_quote_piece(answer, [&](std::string_view piece, std::size_t index) {
        if (index % 2 == 1 && !piece.empty() && piece.size() <= 12 && digits_and_dots(piece) &&
            piece.find('.') != std::string_view::npos)
            add_unique(out, piece);
    });
    sort_wordpress_newest_first(out);
    return out;
}

}  // namespace fennox::runtime::versions
