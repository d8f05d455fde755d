#pragma once
// The tests that pick between database engines, web servers and version-dependent settings.
#include <cstdint>
#include <optional>
#include <string_view>

namespace fennox::services {

// True when the engine text is "mysql" ignoring ASCII case; every other text means MariaDB.
bool is_mysql(std::string_view engine);

// True when the web server text is "apache" or "httpd" ignoring ASCII case.
bool is_apache(std::string_view web_server);

// An unsigned decimal number with an optional leading "+"; none when the text is not one (empty,
// other characters, or too large for 64 bits).
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// Whether a MySQL version is 8.4 or later, where mysql_native_password is a plugin switch: a major
// above 8, or 8 with a readable minor of at least 4. Unreadable parts count as too old.
bool mysql_at_least_8_4(std::string_view version);

// The major number of a version text (its text up to the first "."); none when unreadable.
std::optional<std::uint64_t> version_major(std::string_view version);

}  // namespace fennox::services
