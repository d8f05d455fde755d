#pragma once
// Reading version texts out of the pages that the upstream projects publish. Each reader scans the
// page once from left to right, keeps candidates in the order they are first found and drops
// repeats; ordering and filtering are the callers' business (see version_order.hpp).
#include <string>
#include <string_view>
#include <vector>

namespace fennox::runtime::versions {

// A listing of Windows PHP release zips: "php-X.Y.Z-nts-Win32-<compiler>-<arch suffix>", where the
// suffix is "-x64.zip" or "-x86.zip". Thread-safe, debug and development packs give nothing.
std::vector<std::string> parse_php_windows_index(std::string_view page, std::string_view arch_suffix);

// A listing of static Linux command-line builds: "php-X.Y.Z-cli-linux-x86_64.tar.gz".
std::vector<std::string> parse_php_linux_index(std::string_view page);

// The MySQL community archives page: every piece between double quotes (or outside them) that is a
// three-part version.
std::vector<std::string> parse_mysql_archives(std::string_view page);

// The MariaDB archive's root listing: the version after every "mariadb-" up to the next "/".
std::vector<std::string> parse_mariadb_listing(std::string_view page);

// The WordPress stable-version check: every quoted text of digits holding at least one dot, sorted
// newest first by wordpress_sort_key.
std::vector<std::string> parse_wordpress_versions(std::string_view answer);

// True for 1 to 12 bytes of ASCII digits and dots holding exactly two dots. This is the shape the
// pages are scanned for; it still admits texts such as "..1", which the lists drop afterwards
// through the project's one version rule.
bool is_three_part_candidate(std::string_view text);

}  // namespace fennox::runtime::versions
