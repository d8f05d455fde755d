#pragma once
// Shared pieces of the provisioning tests: the real PHP, a recording WP-CLI stand-in, a tiny
// WordPress tree and its archives.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../../runtime/tests/support.hpp"
#include "app/tests/temp_dir.hpp"
#include "provision/provision_env.hpp"

namespace fennox::provision::test {

namespace fs = std::filesystem;
using fennox::test_support::TempDir;
using runtime::test::read_file;
using runtime::test::ScopedEnv;
using runtime::test::write_file;

// Debian's PHP 8.2 command-line program, or none.
std::optional<fs::path> php_binary();

// Skips the test without PHP; under CI=true a missing PHP (which setup installs) fails it instead.
#define REQUIRE_PHP()                                                                             \
    do {                                                                                          \
        if (!::fennox::provision::test::php_binary()) {                                           \
            if (::fennox::provision::test::in_ci()) FAIL() << "php8.2 is missing; run scripts/setup"; \
            GTEST_SKIP() << "php8.2 is not installed";                                            \
        }                                                                                         \
    } while (0)

bool in_ci();

struct PhpRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs PHP (no ini file) with the arguments, in `cwd`, with the added environment.
PhpRun run_php(const std::vector<std::string>& args, const fs::path& cwd = {},
               const std::vector<std::pair<std::string, std::string>>& env = {});
// The same with another PHP program and its library path.
PhpRun run_php_with(const fs::path& php, const std::vector<std::string>& args, const fs::path& cwd,
                    const std::vector<std::pair<std::string, std::string>>& env);

// A WP-CLI stand-in written as `dir`/wp-cli.phar: every run appends one JSON line to `dir`/calls.jsonl
// with its argv, working folder, a few environment variables (false when unset), the php.ini PHP
// loaded, memory_limit and error_reporting; then it runs `behaviour`, PHP code that sees $argv and
// $words (the arguments that do not begin with "--"), and exits 0.
class FakeWpCli {
public:
    FakeWpCli(const fs::path& dir, const std::string& behaviour = "");
    const fs::path& phar() const { return phar_; }
    std::vector<nlohmann::json> calls() const;
    // Each call's command words (arguments after the archive path that do not begin with "--").
    std::vector<std::vector<std::string>> words() const;

private:
    fs::path phar_;
    fs::path log_;
};

// A ProvisionEnv running Debian's PHP with `wp_cli`, nothing else set.
ProvisionEnv plain_env(const fs::path& wp_cli, const fs::path& path_dir = "/opt/db/bin");

// Writes a tiny WordPress into `dir` (wp-load.php, wp-settings.php, wp-admin/includes/upgrade.php,
// a theme). Its installer functions act by the environment variable FAKE_WP_MODE: "fresh" (default),
// "installed" (already installed), "error" (wp_install fails), "chatty" (a plugin prints a line
// holding "installed" and ends the request early), "leaky" (prints its arguments and fails).
// wp_install records its arguments in ABSPATH/install-args.json; wp-settings.php records the
// configuration constants in ABSPATH/config-values.json.
void write_fake_wordpress(const fs::path& dir);

// Runs `body` as an ordinary user and returns its text: in a child that became nobody when we are
// root, else directly. The folders it needs must be open to that user.
std::string as_ordinary_user(const std::function<std::string()>& body);

// Archives of a folder holding "wordpress/": tar.gz (with tar) and zip.
fs::path make_tar_gz(const fs::path& parent, const fs::path& archive);
fs::path make_zip(const fs::path& parent, const fs::path& archive);

}  // namespace fennox::provision::test
