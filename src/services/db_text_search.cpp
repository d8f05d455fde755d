#include "services/db_text_search.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <string_view>

#include "app/hex_text.hpp"
#include "services/db_client.hpp"
#include "services/db_provision.hpp"
#include "services/engines.hpp"
#include "services/run_to_exit.hpp"

namespace fennox::services {

namespace {

std::optional<std::string> unhex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto end = text.find(at);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

// The lines of the client's output, without the empty one after the last newline.
std::vector<std::string_view> lines_of(std::string_view out) {
    if (out.ends_with('\n')) out.remove_suffix(1);
    if (out.empty()) return {};
    return split(out, '\n');
}

// Runs `sql` with the site's client as root, in batch mode without column names: one line per
// row, values separated by tabs.
std::expected<std::string, ServicesError> query(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                                const std::string& sql) {
    SpawnOptions command = db_tool_command(env, plan, plan.db_client);
    command.args.insert(command.args.end(), {fmt::format("--connect-timeout={}", kDbConnectTimeout.count()),
                                             "--user=root", "--batch", "--skip-column-names"});
    command.in = platform::Stdio::pipe();
    command.out = platform::Stdio::pipe();
    command.err = platform::Stdio::pipe();
    auto run = run_to_exit(command, sql);
    if (!run) return std::unexpected(ServicesError::other(fmt::format("searching {}: {}", env.db_name, run.error().message())));
    if (!run->status.success()) {
        std::string said = output_text(run->err);
        return std::unexpected(ServicesError::other(
            fmt::format("searching {}: {}", env.db_name, said.empty() ? run->status.describe() : said)));
    }
    return std::move(run->out);
}

std::expected<std::map<std::string, std::vector<std::string>>, ServicesError> text_columns(
    const SiteRuntimeEnv& env, const SiteRuntimePlan& plan, std::span<const std::string> skip) {
    // Names travel as hexadecimal digits, so no name can break the lines and fields of the output.
    const std::string sql = fmt::format(
        "SELECT HEX(c.TABLE_NAME), HEX(c.COLUMN_NAME) FROM information_schema.COLUMNS c "
        "JOIN information_schema.TABLES t ON t.TABLE_SCHEMA = c.TABLE_SCHEMA AND t.TABLE_NAME = c.TABLE_NAME "
        "WHERE c.TABLE_SCHEMA = {} AND t.TABLE_TYPE = 'BASE TABLE' AND c.DATA_TYPE IN ('char', 'varchar', "
        "'tinytext', 'text', 'mediumtext', 'longtext', 'binary', 'varbinary', 'tinyblob', 'blob', 'mediumblob', "
        "'longblob', 'json', 'enum', 'set') ORDER BY c.TABLE_NAME, c.ORDINAL_POSITION;",
        quote_string(env.db_name));
    auto out = query(env, plan, sql);
    if (!out) return std::unexpected(out.error());
    std::map<std::string, std::vector<std::string>> columns;
    for (auto line : lines_of(*out)) {
        auto fields = split(line, '\t');
        std::optional<std::string> table;
        std::optional<std::string> column;
        if (fields.size() == 2) {
            table = unhex(fields[0]);
            column = unhex(fields[1]);
        }
        if (!table || !column) {
            return std::unexpected(ServicesError::other(fmt::format("searching {}: the client answered '{}'",
                                                                    env.db_name, line)));
        }
        if (std::ranges::find(skip, *column) != skip.end()) continue;
        columns[*table].push_back(std::move(*column));
    }
    return columns;
}

// The needles as one regular expression that matches where any of them stands, each character
// taken literally: letters, digits, ':', '/' and '-' as they are, the dot and the backslash in
// brackets. None when a needle holds any other character (none of a link's scheme and host does).
std::optional<std::string> needles_pattern(std::span<const std::string> needles) {
    std::string pattern;
    for (const auto& needle : needles) {
        if (needle.empty()) return std::nullopt;
        if (!pattern.empty()) pattern += '|';
        for (char c : needle) {
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '/' || c == '-') pattern += c;
            else if (c == '.') pattern += "[.]";
            else if (c == '\\') pattern += "[\\\\]";
            else return std::nullopt;
        }
    }
    return pattern;
}

// Whether a value of `column` holds one of the needles: lower-cased after conversion to UTF-8, so
// binary columns and those whose collation tells letter case apart are compared the same way, and
// searched for the needles as bytes. MariaDB tests all needles in one pass over each value (one
// regular expression): a large table is converted once, not once per needle. MySQL bounds the
// work of a regular expression (regexp_time_limit) and fails on long values, so there each
// needle is looked for by itself.
std::string holds_one(std::string_view column, std::span<const std::string> needles, bool one_pass) {
    const std::string value = fmt::format("LOWER(CONVERT({} USING utf8mb4))", quote_identifier(column));
    if (needles.empty()) return "FALSE";
    if (auto pattern = needles_pattern(needles); one_pass && pattern) {
        return fmt::format("{} REGEXP CONVERT(X'{}' USING utf8mb4)", value, hex_lower(*pattern));
    }
    std::string condition;
    for (const auto& needle : needles) {
        if (!condition.empty()) condition += " OR ";
        condition += fmt::format("LOCATE(X'{}', {}) > 0", hex_lower(needle), value);
    }
    return condition;
}

}  // namespace

std::expected<std::vector<TableColumn>, ServicesError> columns_holding(const SiteRuntimeEnv& env,
                                                                       const SiteRuntimePlan& plan,
                                                                       std::span<const std::string> needles,
                                                                       std::span<const std::string> skip) {
    auto columns = text_columns(env, plan, skip);
    if (!columns) return std::unexpected(columns.error());
    std::erase_if(*columns, [](const auto& entry) { return entry.second.empty(); });
    if (columns->empty() || needles.empty()) return std::vector<TableColumn>{};

    // One statement per table, each answering one row: per column 1 when some value holds a
    // needle, 0 when none does, NULL for an empty table.
    const bool one_pass = !is_mysql(env.db_engine);
    std::string sql;
    for (const auto& [table, names] : *columns) {
        std::string flags;
        for (const auto& name : names) {
            if (!flags.empty()) flags += ", ";
            flags += fmt::format("MAX({})", holds_one(name, needles, one_pass));
        }
        sql += fmt::format("SELECT {} FROM {}.{};\n", flags, quote_identifier(env.db_name), quote_identifier(table));
    }
    auto out = query(env, plan, sql);
    if (!out) return std::unexpected(out.error());
    const auto lines = lines_of(*out);
    if (lines.size() != columns->size()) {
        return std::unexpected(ServicesError::other(
            fmt::format("searching {}: the client answered {} rows for {} tables", env.db_name, lines.size(),
                        columns->size())));
    }
    std::vector<TableColumn> found;
    auto line = lines.begin();
    for (const auto& [table, names] : *columns) {
        const auto flags = split(*line++, '\t');
        if (flags.size() != names.size()) {
            return std::unexpected(ServicesError::other(
                fmt::format("searching {}: the client answered {} values for the {} columns of {}", env.db_name,
                            flags.size(), names.size(), table)));
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (flags[i] == "1") found.push_back({table, names[i]});
        }
    }
    return found;
}

}  // namespace fennox::services
