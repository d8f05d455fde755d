#include "ops/change/db_target.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "app/names.hpp"
#include "platform/os_error.hpp"
#include "runtime/text.hpp"

namespace fennox::ops {

bool is_version_text(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::expected<DbTarget, AppError> parse_db_target(std::string_view engine_text, std::string_view version_text) {
    std::string engine(runtime::text::trim(engine_text));
    std::ranges::transform(engine, engine.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (engine.empty()) engine = "mariadb";
    if (engine != "mariadb" && engine != "mysql") {
        return std::unexpected(AppError::validation(fmt::format("{} is not a database engine Fennox can run \u2014 choose mariadb or mysql", engine)));
    }
    std::string version(runtime::text::trim(version_text));
    // The version becomes a folder name of the runtime cache, so it also passes the name rule,
    // which refuses the empty pieces ("8..4") that the digits-and-dots test lets through.
    const bool three_pieces = std::ranges::count(version, '.') == 2;
    if (!three_pieces || !is_version_text(version) || !names::check_version(version)) {
        // A series alone ("8.0") names no download: the full version is asked for, with an example.
        return std::unexpected(AppError::validation(fmt::format(
            "{} is not a version: give a full version, such as {}", version, engine == "mysql" ? "8.0.40" : "11.8.8")));
    }
    return DbTarget{std::move(engine), std::move(version)};
}

std::string_view db_engine_label(std::string_view engine) {
    return db_runtime_kind(engine) == runtime::RuntimeKind::MySql ? "MySQL" : "MariaDB";
}

runtime::RuntimeKind db_runtime_kind(std::string_view engine) {
    return runtime::text::iequals(engine, "mysql") ? runtime::RuntimeKind::MySql : runtime::RuntimeKind::MariaDb;
}

std::string db_target_text(const DbTarget& target) {
    return fmt::format("{} {}", db_engine_label(target.engine), target.version);
}

std::expected<void, AppError> set_aside_error(const std::error_code& rename_result) {
    if (!rename_result) return {};
    return std::unexpected(AppError::internal(
        fmt::format("could not set the old data directory aside: {}", platform::os_error_text(rename_result))));
}

}  // namespace fennox::ops
