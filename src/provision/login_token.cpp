/*
 * Finds a site's administrators and creates login tokens by running WP-CLI in the site root.
 * store_login_token draws a token, has PHP code store it as a transient holding the user's ID, and
 * returns it for login_link to put into a URL. The transient name and the query parameter must
 * match those the login plugin reads.
 */
#include "provision/login_token.hpp"

#include <fmt/format.h>

#include "provision/command_line.hpp"
#include "provision/csv.hpp"
#include "provision/random.hpp"
#include "provision/runner.hpp"
#include "runtime/text.hpp"

namespace fennox::provision {

std::vector<std::string> administrator_logins(std::string_view output) {
    std::vector<std::string> logins;
    while (!output.empty()) {
        const auto nl = output.find('\n');
        std::string_view line = output.substr(0, nl);
        // Without a final LF the last line takes all that remains and the rest becomes empty,
        // which ends the loop.
        output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
        line = runtime::text::trim(line);
        if (line.empty() || line == "user_login") continue;
        // The vector from split_csv_line has at least one field, so front() is valid.
        std::string login = split_csv_line(line).front();
        if (!login.empty()) logins.push_back(std::move(login));
    }
    return logins;
}

std::expected<std::vector<std::string>, ProvisionError> list_administrators(const ProvisionEnv& env,
                                                                            const WpCliTarget& target) {
    if (!env.php_version.empty() && !php_runs_wp_cli(env.php_version)) {
        return std::unexpected(ProvisionError::other(
            fmt::format("PHP {} cannot run WP-CLI, so the user list cannot be read", env.php_version)));
    }
    auto run = run_wp_cli(
        env, wp_cli_command(target, {"user", "list", "--role=administrator", "--field=user_login", "--format=csv"}),
        target.root);
    if (!run) return std::unexpected(ProvisionError::wp_cli(ProvisionStep::Done, run.error().exit_code, run.error().text));
    auto logins = administrator_logins(*run);
    if (logins.empty()) return std::unexpected(ProvisionError::other("this site has no administrator"));
    return logins;
}

// Doubled braces are fmt's escape for the single braces of the PHP code. The token is pasted into
// a quoted PHP string, so it must stay plain lowercase hexadecimal; the plugin strips other
// characters and would then look up a different name.
std::string login_transient_code(std::string_view token) {
    return fmt::format(
        "$u = get_user_by('login', (string) getenv('{}')); "
        "if (!$u) {{ fwrite(STDERR, 'no such user'); exit(1); }} "
        "if (!set_transient('fennox_magic_{}', $u->ID, 300)) {{ fwrite(STDERR, 'the login token was not stored'); exit(1); }}",
        login_user_variable, token);
}

std::expected<std::string, ProvisionError> store_login_token(const ProvisionEnv& env, const WpCliTarget& target,
                                                             std::string_view login) {
    auto token = unique_hex_id();
    if (!token) return token;
    auto process = wp_cli_process(env, wp_cli_command(target, {"eval", login_transient_code(*token)}), target.root);
    // The login travels in the environment, so a quote in it cannot change the PHP code. It must
    // be added before the process is moved into run_process.
    process.env.emplace_back(login_user_variable, std::string(login));
    if (auto run = run_process(std::move(process)); !run) {
        return std::unexpected(ProvisionError::wp_cli(ProvisionStep::Done, run.error().exit_code, run.error().text));
    }
    return token;
}

std::string login_link(std::string_view site_url, std::string_view token) {
    while (site_url.ends_with('/')) site_url.remove_suffix(1);
    return fmt::format("{}/?fennox_magic={}", site_url, token);
}

}  // namespace fennox::provision
