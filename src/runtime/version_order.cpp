/*
 * Turns version texts into arrays of numbers and uses these keys to sort lists in place or cut
 * them to a range. The filters share keep_if, which erases what a predicate refuses and leaves the
 * rest in order. The glibc gate is a single test behind both the host check and the list filters;
 * the forms without a glibc argument ask host_glibc_version first.
 */
#include "runtime/version_order.hpp"

#include <algorithm>

#include "app/names.hpp"
#include "runtime/versions.hpp"

namespace fennox::runtime::versions {
namespace {

using Key3 = std::array<std::uint32_t, 3>;

// As an array the key compares part by part from the left and can be indexed. A part that is not a
// plain number counts as 0, so "5.7.99-log" becomes 5, 7, 0 and passes a limit of 5.7.44.
Key3 key3(std::string_view version) {
    auto key = parse_version(version);
    return {key.major, key.minor, key.patch};
}

template <typename Keep>
void keep_if(std::vector<std::string>& list, Keep keep) {
    std::erase_if(list, [&](const std::string& v) { return !keep(v); });
}

}  // namespace

std::array<std::uint32_t, 4> wordpress_sort_key(std::string_view version) {
    auto key = parse_version(version);
    // The fourth part, read by the same rule: the text after the third dot up to the next one.
    std::uint32_t fourth = 0;
    std::size_t pos = 0;
    for (int dots = 0; dots < 3 && pos != std::string_view::npos; ++dots) {
        pos = version.find('.', pos);
        if (pos != std::string_view::npos) ++pos;
    }
    if (pos != std::string_view::npos) {
        auto rest = version.substr(pos);
        fourth = parse_version_part(rest.substr(0, rest.find('.')));
    }
    return {key.major, key.minor, key.patch, fourth};
}

void sort_newest_first(std::vector<std::string>& list) {
    // Equal keys such as "8.1" and "8.1.0" keep their order in the list.
    std::ranges::stable_sort(list, std::greater<>{}, [](const std::string& v) { return key3(v); });
}

void sort_wordpress_newest_first(std::vector<std::string>& list) {
    std::ranges::stable_sort(list, std::greater<>{}, [](const std::string& v) { return wordpress_sort_key(v); });
}

void filter_mysql_legacy(std::vector<std::string>& list) {
    keep_if(list, [](const std::string& v) { return key3(v) <= Key3{5, 7, 44}; });
}

void filter_mysql_current(std::vector<std::string>& list) {
    keep_if(list, [](const std::string& v) { return key3(v)[0] >= 8; });
}

void filter_mariadb_legacy(std::vector<std::string>& list) {
    keep_if(list, [](const std::string& v) { return key3(v) <= Key3{10, 1, 48}; });
}

void filter_mariadb_current(std::vector<std::string>& list) {
    keep_if(list, [](const std::string& v) {
        auto k = key3(v);
        return std::pair{k[0], k[1]} >= std::pair{10u, 4u};
    });
}

bool mariadb_runs_on_glibc(std::string_view version, std::optional<GlibcVersion> glibc) {
    if (!glibc) return true;
    auto [major, minor] = *glibc;
    if (major > 2) return true;
    if (major < 2) return false;
    auto k = key3(version);
    // With glibc 2.17, 11.4.2 passes because 17 is at least 16, while 11.5.0 needs 28 and is
    // refused.
    bool new_build = k[0] > 11 || (k[0] == 11 && k[1] >= 5);
    return minor >= (new_build ? 28u : 16u);
}

bool mariadb_runs_on_host(std::string_view version) {
    return mariadb_runs_on_glibc(version, host_glibc_version());
}

void filter_mariadb_glibc(std::vector<std::string>& list, std::optional<GlibcVersion> glibc) {
    keep_if(list, [&](const std::string& v) { return mariadb_runs_on_glibc(v, glibc); });
}

void filter_mariadb_glibc(std::vector<std::string>& list) { filter_mariadb_glibc(list, host_glibc_version()); }

void merge_php_versions(std::vector<std::string>& list, const std::vector<std::string>& extra) {
    for (const auto& v : extra) {
        if (std::ranges::find(list, v) == list.end()) list.push_back(v);
    }
    sort_newest_first(list);
}

void drop_invalid_versions(std::vector<std::string>& list) {
    keep_if(list, [](const std::string& v) { return names::check_version(v).has_value(); });
}

}  // namespace fennox::runtime::versions
