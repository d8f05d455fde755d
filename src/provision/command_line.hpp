#pragma once
// The WP-CLI command lines of provisioning. Builds text only.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "provision/provision_env.hpp"

namespace fennox::provision {

// The full WP-CLI argument list for the command words `args`: the archive path, "--path=" with the
// site root, "--skip-themes", "--skip-plugins", "--allow-root" when fennox runs as root (WP-CLI
// refuses root otherwise), the command words in order, "--no-color" last.
std::vector<std::string> wp_cli_command(const WpCliTarget& target, const std::vector<std::string>& args);
// The same with the root test given, for tests.
std::vector<std::string> wp_cli_command(const WpCliTarget& target, const std::vector<std::string>& args, bool as_root);

// The three full argument lists of a fresh install, in order: core download, config create, core
// install. Each value is one argument; nothing is quoted.
std::array<std::vector<std::string>, 3> wp_cli_step_args(const WpInstallParams& params, const WpCliTarget& target);
std::array<std::vector<std::string>, 3> wp_cli_step_args(const WpInstallParams& params, const WpCliTarget& target,
                                                         bool as_root);

// True when a PHP version text names 5.6 or newer (WP-CLI runs on nothing older): "5.6.40", "7" and
// "8.3" do; "5", "5.5.38", "5.x", "" and "abc" do not.
bool php_runs_wp_cli(std::string_view version);

// A PATH value with `folder` first. An empty old value gives the folder alone (no empty entry, which
// would put the working folder on the search path). An empty folder, or one holding ":" (which
// cannot be listed), leaves the old value unchanged.
std::string prepend_path_var(const std::filesystem::path& folder, std::string_view old_value);

}  // namespace fennox::provision
