#pragma once
// What a database switch asks for: an engine and a version, read from the command line's ENGINE
// and VERSION texts, and how messages and progress name them.
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "app/app_error.hpp"
#include "runtime/kinds.hpp"

namespace fennox::ops {

struct DbTarget {
    std::string engine;   // "mariadb" or "mysql"
    std::string version;  // three dot-separated runs of digits

    friend bool operator==(const DbTarget&, const DbTarget&) = default;
};

// True when every character is an ASCII digit or "." (the empty text included).
bool is_version_text(std::string_view text);

// ENGINE trimmed and lower-cased: "mysql" is MySQL, "mariadb" or nothing MariaDB, anything else
// Validation "{engine} is not a database engine Fennox can run — choose mariadb or mysql". VERSION
// trimmed: three pieces between dots, digits and dots only, and the version rule every path
// component passes (so no empty piece), else Validation "{version} is not a version: give a full version, such as {example}"
// (8.0.40 for MySQL, 11.8.8 for MariaDB).
std::expected<DbTarget, AppError> parse_db_target(std::string_view engine, std::string_view version);

// "MariaDB" for "mariadb", "MySQL" for "mysql" (any letter case).
std::string_view db_engine_label(std::string_view engine);

// The runtime kind of an engine text: MySql for "mysql" in any letter case, else MariaDb.
runtime::RuntimeKind db_runtime_kind(std::string_view engine);

// "{label} {version}", such as "MySQL 8.4.3".
std::string db_target_text(const DbTarget& target);

// Nothing for a rename that worked, else Internal "could not set the old data directory aside: {}".
std::expected<void, AppError> set_aside_error(const std::error_code& rename_result);

}  // namespace fennox::ops
