#pragma once
// Ordering of version lists and the filters that cut them to what the system can run.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/glibc.hpp"

namespace fennox::runtime::versions {

// The WordPress key: parse_version's rule over the first four dotted parts.
std::array<std::uint32_t, 4> wordpress_sort_key(std::string_view version);

// Stable sorts, newest first: by parse_version, or by wordpress_sort_key.
void sort_newest_first(std::vector<std::string>& list);
void sort_wordpress_newest_first(std::vector<std::string>& list);

// MySQL for 32-bit Windows: keys up to 5.7.44. Elsewhere: major 8 and newer.
void filter_mysql_legacy(std::vector<std::string>& list);
void filter_mysql_current(std::vector<std::string>& list);

// MariaDB for 32-bit Windows: keys up to 10.1.48. Elsewhere: 10.4 and newer.
void filter_mariadb_legacy(std::vector<std::string>& list);
void filter_mariadb_current(std::vector<std::string>& list);

// The glibc gate: MariaDB's Linux builds below 11.5 need glibc 2.16, 11.5 and newer need 2.28.
// An unknown C library lets everything through.
bool mariadb_runs_on_glibc(std::string_view version, std::optional<GlibcVersion> glibc);
bool mariadb_runs_on_host(std::string_view version);
void filter_mariadb_glibc(std::vector<std::string>& list, std::optional<GlibcVersion> glibc);
void filter_mariadb_glibc(std::vector<std::string>& list);

// Appends every version of `extra` not already in `list` (exact text) and sorts newest first.
void merge_php_versions(std::vector<std::string>& list, const std::vector<std::string>& extra);

// Drops every text that the project's version rule refuses, keeping the order of the rest.
void drop_invalid_versions(std::vector<std::string>& list);

}  // namespace fennox::runtime::versions
