/*
 * Each function here turns its arguments into WP-CLI word lists and hands them to
 * run_config_steps, which runs them in order in `params.root` and stops at the first that fails.
 * Nothing is rolled back, so whatever an earlier run wrote stays in effect when a later one fails.
 */
#include "provision/wp_options.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <string>
#include <vector>

#include "provision/command_line.hpp"
#include "provision/runner.hpp"
#include "provision/secrets.hpp"

namespace fennox::provision {

namespace {

// Runs the command word lists one after the other in the site root; the first failure ends it.
std::expected<void, ProvisionError> run_config_steps(const ProvisionEnv& env, const WpInstallParams& params,
                                                     const WpCliTarget& target,
                                                     const std::vector<std::vector<std::string>>& steps) {
    for (const auto& words : steps) {
        if (auto run = wp_cli(env, wp_cli_command(target, words), params.root); !run) {
            return std::unexpected(step_failure(ProvisionStep::Config, std::move(run.error()), params));
        }
    }
    return {};
}

}  // namespace

std::expected<void, ProvisionError> update_site_url_options(const ProvisionEnv& env, const WpInstallParams& params,
                                                            const WpCliTarget& target) {
    // Two separate runs: when the second fails, "home" already holds the new address while
    // "siteurl" keeps its old value. Calling again sets both.
    return run_config_steps(env, params, target,
                            {{"option", "update", "home", params.url}, {"option", "update", "siteurl", params.url}});
}

std::expected<void, ProvisionError> disable_auto_updates(const ProvisionEnv& env, const WpInstallParams& params,
                                                         const WpCliTarget& target) {
    // With --raw the value is written as PHP code, so the constants become real booleans. Without
    // it the first would hold the string 'false', which PHP counts as true.
    return run_config_steps(env, params, target,
                            {{"config", "set", "WP_AUTO_UPDATE_CORE", "false", "--raw", "--type=constant"},
                             {"config", "set", "AUTOMATIC_UPDATER_DISABLED", "true", "--raw", "--type=constant"}});
}

std::expected<void, ProvisionError> rewrite_site_links(const ProvisionEnv& env, const WpInstallParams& params,
                                                       const WpCliTarget& target, const UrlRewrite& rewrite,
                                                       const std::optional<std::vector<std::string>>& columns) {
    // An empty list and no list are opposites: nullopt puts no limit on the columns, an empty list
    // leaves none to search, so it must not reach the command below.
    if (columns && columns->empty()) return {};
    std::vector<std::string> words{"search-replace", rewrite.pattern, rewrite.replacement, "--regex",
                                   "--all-tables-with-prefix", "--precise", "--skip-columns=guid"};
    // WP-CLI splits the list at commas: a name holding one cannot be named, and every column is
    // looked at instead.
    const bool nameable = columns && std::ranges::none_of(*columns, [](const std::string& name) {
        return name.find(',') != std::string::npos;
    });
    // The names "post_content" and "meta_value" give the single word
    // "--include-columns=post_content,meta_value".
    if (nameable) words.push_back(fmt::format("--include-columns={}", fmt::join(*columns, ",")));
    return run_config_steps(env, params, target, {std::move(words)});
}

}  // namespace fennox::provision
