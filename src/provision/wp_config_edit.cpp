#include "provision/wp_config_edit.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "app/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"
#include "provision/php_quote.hpp"

namespace fennox::provision {

namespace fs = std::filesystem;

namespace {

// The file's lines without their LF and a CR before it; none when it cannot be read as UTF-8 text.
std::optional<std::vector<std::string>> read_lines(const fs::path& path) {
    auto text = platform::read_file(path);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    std::vector<std::string> lines;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    return lines;
}

bool starts_after_indent(std::string_view line, std::string_view prefix) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\f' || line.front() == '\v')) {
        line.remove_prefix(1);
    }
    return line.starts_with(prefix);
}

// Whether the line defines the constant `name`, written as "define('NAME'" or in the spaced form
// "define( 'NAME'" that WordPress's sample configuration and WP-CLI use.
bool defines(std::string_view line, std::string_view name) {
    return starts_after_indent(line, fmt::format("define('{}'", name)) ||
           starts_after_indent(line, fmt::format("define( '{}'", name));
}

std::string define_line(std::string_view name, std::string_view value) {
    return fmt::format("define('{}', '{}');", name, php_quote(value));
}

// Writes the lines back, each followed by LF, through a temporary file and a rename; the file keeps
// its mode, and a symbolic link keeps pointing at it.
std::expected<void, AppError> write_lines(const fs::path& path, const std::vector<std::string>& lines) {
    std::error_code ec;
    fs::path target = fs::canonical(path, ec);
    if (ec) target = path;
    struct stat st{};
    const unsigned mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    if (int err = platform::write_file_atomic(target, text, mode, platform::ReplaceMode::Replace); err != 0) {
        return std::unexpected(AppError::internal(fmt::format("writing {}: {}", path.string(), platform::os_error_text(err))));
    }
    return {};
}

}  // namespace

std::expected<void, AppError> set_db_host(const fs::path& wp_config, std::string_view host) {
    auto lines = read_lines(wp_config);
    if (!lines) return {};
    for (auto& line : *lines) {
        if (defines(line, "DB_HOST")) {
            line = define_line("DB_HOST", host);
        }
    }
    return write_lines(wp_config, *lines);
}

std::expected<bool, AppError> set_site_url_defines(const fs::path& wp_config, std::string_view url) {
    auto lines = read_lines(wp_config);
    if (!lines) return false;
    bool changed = false;
    for (auto& line : *lines) {
        for (std::string_view name : {"WP_HOME", "WP_SITEURL"}) {
            // A define left with the old address would override the new one in the database.
            if (defines(line, name)) {
                line = define_line(name, url);
                changed = true;
                break;
            }
        }
    }
    if (!changed) return false;
    if (auto ok = write_lines(wp_config, *lines); !ok) return std::unexpected(ok.error());
    return true;
}

}  // namespace fennox::provision
