/*
 * Builds the argument lists for running WP-CLI on a site, and answers two questions around such
 * runs: whether a PHP version is new enough and what PATH should be. The overloads without
 * `as_root` ask whether the process runs as root and pass the answer on, so the others depend on
 * their arguments alone. wp_cli_step_args wraps each install step with wp_cli_command, which adds
 * the options common to them all. Nothing is executed here.
 */
#include "provision/command_line.hpp"

#include <cstdint>
#include <optional>

#include "app/utf8.hpp"
#include "runtime/text.hpp"
#include "services/service_specs.hpp"

namespace fennox::provision {

namespace {

// Paths become argument text with invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// An unsigned 32-bit decimal with an optional leading "+", nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    // Parsed in 64 bits first so that too large a number is refused instead of wrapped: 4294967295
    // passes, 4294967296 does not.
    auto value = runtime::text::parse_u64(text);
    if (!value || *value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

}  // namespace

std::vector<std::string> wp_cli_command(const WpCliTarget& target, const std::vector<std::string>& args) {
    return wp_cli_command(target, args, services::running_as_root());
}

std::vector<std::string> wp_cli_command(const WpCliTarget& target, const std::vector<std::string>& args, bool as_root) {
    // Each argument is an element of its own, so a path or title with spaces needs no quoting as
    // long as the list is run without a shell. Skipping themes and plugins keeps a broken one in
    // the site from stopping the command.
    std::vector<std::string> out = {path_text(target.wp_cli), "--path=" + path_text(target.root), "--skip-themes",
                                    "--skip-plugins"};
    // WP-CLI refuses to run as root without this option.
    if (as_root) out.emplace_back("--allow-root");
    out.insert(out.end(), args.begin(), args.end());
    out.emplace_back("--no-color");
    return out;
}

std::array<std::vector<std::string>, 3> wp_cli_step_args(const WpInstallParams& params, const WpCliTarget& target) {
    return wp_cli_step_args(params, target, services::running_as_root());
}

// The steps must run in the order returned: creating the configuration needs the downloaded core
// files, and installing needs the configuration.
std::array<std::vector<std::string>, 3> wp_cli_step_args(const WpInstallParams& p, const WpCliTarget& target,
                                                         bool as_root) {
    std::vector<std::string> download = {"core", "download", "--force"};
    // Without the option WP-CLI picks the newest release itself.
    if (p.version != "latest") download.push_back("--version=" + p.version);
    if (p.locale) download.push_back("--locale=" + *p.locale);
    // --skip-check writes the file without trying the database connection, so a wrong login shows
    // up only in the install step.
    std::vector<std::string> config = {"config",
                                       "create",
                                       "--dbname=" + p.db_name,
                                       "--dbuser=" + p.db_user,
                                       "--dbpass=" + p.db_password,
                                       "--dbhost=" + p.db_host,
                                       "--dbprefix=" + p.table_prefix,
                                       "--skip-check",
                                       "--skip-salts",
                                       "--force"};
    std::vector<std::string> install = {"core",
                                        "install",
                                        "--url=" + p.url,
                                        "--title=" + p.title,
                                        "--admin_user=" + p.admin_user,
                                        "--admin_password=" + p.admin_password,
                                        "--admin_email=" + p.admin_email};
    return {wp_cli_command(target, download, as_root), wp_cli_command(target, config, as_root),
            wp_cli_command(target, install, as_root)};
}

// True from PHP 5.6 on. "5.6.40" gives major 5 and minor 6 and passes; "5.5" and a bare "5" do
// not, while "8" passes on its major alone. Text that is not a number counts as major 0 and fails.
bool php_runs_wp_cli(std::string_view version) {
    const auto dot = version.find('.');
    const std::uint32_t major = parse_u32(version.substr(0, dot)).value_or(0);
    if (major != 5) return major > 5;
    if (dot == std::string_view::npos) return false;
    std::string_view rest = version.substr(dot + 1);
    auto minor = parse_u32(rest.substr(0, rest.find('.')));
    return minor && *minor >= 6;
}

// A folder whose name holds ":" cannot be written in PATH, since it would be read as two entries,
// so the old value comes back unchanged.
std::string prepend_path_var(const std::filesystem::path& folder, std::string_view old_value) {
    const std::string& dir = folder.native();
    if (dir.empty() || dir.find(':') != std::string::npos) return std::string(old_value);
    // No colon is added to an empty old value, because an empty PATH entry stands for the current
    // folder.
    if (old_value.empty()) return dir;
    return dir + ":" + std::string(old_value);
}

}  // namespace fennox::provision
