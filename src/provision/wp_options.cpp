#include "provision/wp_options.hpp"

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
    return run_config_steps(env, params, target,
                            {{"option", "update", "home", params.url}, {"option", "update", "siteurl", params.url}});
}

std::expected<void, ProvisionError> disable_auto_updates(const ProvisionEnv& env, const WpInstallParams& params,
                                                         const WpCliTarget& target) {
    return run_config_steps(env, params, target,
                            {{"config", "set", "WP_AUTO_UPDATE_CORE", "false", "--raw", "--type=constant"},
                             {"config", "set", "AUTOMATIC_UPDATER_DISABLED", "true", "--raw", "--type=constant"}});
}

std::expected<void, ProvisionError> rewrite_site_links(const ProvisionEnv& env, const WpInstallParams& params,
                                                       const WpCliTarget& target,
                                                       std::span<const UrlRewrite> rewrites) {
    std::vector<std::vector<std::string>> steps;
    for (const auto& rewrite : rewrites) {
        steps.push_back({"search-replace", rewrite.pattern, rewrite.replacement, "--regex", "--all-tables-with-prefix",
                         "--precise", "--skip-columns=guid"});
    }
    return run_config_steps(env, params, target, steps);
}

}  // namespace fennox::provision
