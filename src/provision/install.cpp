/*
 * Installs WordPress into a site root by one of two roads, chosen from the PHP version. One runs
 * three WP-CLI commands and then turns automatic updates off; the other unpacks the cached
 * archive, writes wp-config.php and runs a generated PHP script once. Each road stops at its first
 * failure, and the login plugin is written only after the chosen road succeeded.
 */
#include "provision/install.hpp"

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "provision/archives.hpp"
#include "provision/command_line.hpp"
#include "provision/login_plugin.hpp"
#include "provision/runner.hpp"
#include "provision/secrets.hpp"
#include "provision/wp_config.hpp"
#include "provision/wp_options.hpp"

namespace fennox::provision {

namespace fs = std::filesystem;

namespace {

std::expected<void, ProvisionError> install_with_wp_cli(const ProvisionEnv& env, const WpInstallParams& params,
                                                        const WpCliTarget& target) {
    // Paired by index with the lists of wp_cli_step_args, so both must keep the same order: a
    // failure at i = 1, the config create command, is reported as Config.
    constexpr ProvisionStep steps[] = {ProvisionStep::Download, ProvisionStep::Config, ProvisionStep::CoreInstall};
    const auto lists = wp_cli_step_args(params, target);
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (auto run = wp_cli(env, lists[i], params.root); !run) {
            return std::unexpected(step_failure(steps[i], std::move(run.error()), params));
        }
    }
    return disable_auto_updates(env, params, target);
}

std::expected<void, ProvisionError> write_file(const fs::path& path, std::string_view text, unsigned mode) {
    if (int err = platform::write_file_atomic(path, text, mode, platform::ReplaceMode::Replace); err != 0) {
        return std::unexpected(ProvisionError::io("writing", path, err));
    }
    return {};
}

// Removes the installer script when it goes out of scope, whatever happened meanwhile: it holds the
// administrator password in clear.
class ScriptRemover {
public:
    explicit ScriptRemover(fs::path path) : path_(std::move(path)) {}
    ~ScriptRemover() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    // A copy would delete the script at the end of its own scope, perhaps before PHP has run it.
    ScriptRemover(const ScriptRemover&) = delete;
    ScriptRemover& operator=(const ScriptRemover&) = delete;

private:
    fs::path path_;
};

std::expected<void, ProvisionError> install_with_script(const ProvisionEnv& env, const WpInstallParams& params) {
    if (!env.wordpress_archive) {
        return std::unexpected(ProvisionError::wp_cli(
            ProvisionStep::Download, -1,
            fmt::format("no cached WordPress {} archive for the legacy installer", params.version)));
    }
    if (auto unpacked = unpack_wordpress(*env.wordpress_archive, params.root); !unpacked) return unpacked;
    auto config = render_wp_config(params);
    if (!config) return std::unexpected(config.error());
    // Readable by the site's own PHP (the same user) and its group; it holds the database password
    // and the keys.
    if (auto ok = write_file(params.root / "wp-config.php", *config, 0640); !ok) return ok;

    const fs::path script = params.root / install_script_name;
    // Set up before the write, so that the script is removed on every return below, a failed write
    // included; removing a file that is not there does no harm.
    ScriptRemover remover(script);
    if (auto ok = write_file(script, render_install_script(params), 0600); !ok) return ok;
    auto run = run_php_script(env, {script.string()}, params.root);
    if (!run) return std::unexpected(step_failure(ProvisionStep::CoreInstall, std::move(run.error()), params));
    // A run that ended without an error may still not have installed anything, so the output
    // decides too. Such a run has no failing exit code of its own and is reported with -1, its
    // output kept as the error text.
    if (!install_script_succeeded(*run)) {
        return std::unexpected(step_failure(ProvisionStep::CoreInstall, RunFailure{-1, std::move(*run)}, params));
    }
    return {};
}

}  // namespace

std::expected<void, ProvisionError> install_wordpress(const ProvisionEnv& env, const WpInstallParams& params,
                                                      const WpCliTarget& target) {
    std::error_code ec;
    fs::create_directories(params.root, ec);
    if (ec) return std::unexpected(ProvisionError::io("creating", params.root, ec));
    // An empty version takes the WP-CLI road, as "8.3" does; "5.5.38" and a text that is no
    // version, such as "abc", take the script road.
    const bool legacy = !env.php_version.empty() && !php_runs_wp_cli(env.php_version);
    auto installed = legacy ? install_with_script(env, params) : install_with_wp_cli(env, params, target);
    if (!installed) return installed;
    return write_login_plugin(params.root);
}

}  // namespace fennox::provision
