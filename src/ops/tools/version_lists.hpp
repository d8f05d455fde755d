#pragma once
// The versions upstream offers for PHP, WordPress, MySQL or MariaDB, newest first, each list kept
// for a day in the per-user cache folder.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"

namespace fennox::ops {

class AppContext;

enum class VersionListKind { Php, WordPress, MySql, MariaDb };

// "php" and "wp" exactly; otherwise MySQL when the text is "mysql" in any ASCII case, else MariaDB.
VersionListKind version_list_kind(std::string_view what);

// How old a cached list may be before upstream is asked again.
inline constexpr std::chrono::seconds version_list_max_age{86400};

// Fetches the list on the context's blocking pool and waits for it. A list error is Runtime with the
// runtime error's text; a task that did not complete is Internal with the task's failure.
std::expected<std::vector<std::string>, AppError> list_versions(AppContext& ctx, std::string_view what);

}  // namespace fennox::ops
