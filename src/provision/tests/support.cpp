/*
 * Gives the provisioning tests a real PHP to run and fake WordPress pieces to run it on. FakeWpCli
 * writes a PHP script that logs its own arguments and surroundings to a file in its folder; code
 * under test starts that script in a separate process, and calls() and words() read the log back
 * afterwards. The fake WordPress tree likewise reports through JSON files it writes next to
 * itself. The process helpers turn a failed start into a result or a text instead of throwing, so
 * a test can print the reason.
 */
#include "support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "app/tests/in_child.hpp"
#include "platform/spawn.hpp"
#include "runtime/archive.hpp"

namespace fennox::provision::test {

// Takes the first candidate this process may execute, so the versioned name wins and plain php,
// whatever its version, is the second choice.
std::optional<fs::path> php_binary() {
    for (const char* candidate : {"/usr/bin/php8.2", "/usr/bin/php"}) {
        if (::access(candidate, X_OK) == 0) return fs::path(candidate);
    }
    return std::nullopt;
}

// Only the exact text "true" counts; CI=1 or an unset variable gives false, and REQUIRE_PHP then
// skips instead of failing.
bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// A status of -1 covers two cases: PHP could not be started, with the reason in err, or it ended
// without an exit code, with whatever it had printed.
PhpRun run_php_with(const fs::path& php, const std::vector<std::string>& args, const fs::path& cwd,
                    const std::vector<std::pair<std::string, std::string>>& env) {
    platform::SpawnOptions options;
    options.program = php;
    options.args = args;
    options.cwd = cwd;
    options.env = env;
    options.out = platform::Stdio::pipe();
    options.err = platform::Stdio::pipe();
    auto run = platform::run_to_exit(options);
    if (!run) return {-1, "", run.error().message()};
    return {run->status.code.value_or(-1), run->out, run->err};
}

PhpRun run_php(const std::vector<std::string>& args, const fs::path& cwd,
               const std::vector<std::pair<std::string, std::string>>& env) {
    // The -n goes in front of the caller's arguments because PHP takes anything after the script
    // name as an argument of the script.
    std::vector<std::string> all = {"-n"};
    all.insert(all.end(), args.begin(), args.end());
    return run_php_with(php_binary().value_or("/usr/bin/php"), all, cwd, env);
}

// The script appends its record before it reaches the behaviour code, so a run that fails or exits
// there is still logged.
FakeWpCli::FakeWpCli(const fs::path& dir, const std::string& behaviour) : phar_(dir / "wp-cli.phar"), log_(dir / "calls.jsonl") {
    std::string source = R"PHP(<?php
$env = array();
foreach (array('XDEBUG_MODE', 'PATH', 'LD_LIBRARY_PATH', 'PHP_INI_SCAN_DIR', 'FENNOX_LOGIN_USER') as $name) {
    $env[$name] = getenv($name);
}
$record = array(
    'argv' => $argv,
    'cwd' => getcwd(),
    'env' => $env,
    'ini' => php_ini_loaded_file(),
    'memory_limit' => ini_get('memory_limit'),
    'error_reporting' => error_reporting(),
);
file_put_contents(LOG_FILE, json_encode($record) . "\n", FILE_APPEND);
$words = array();
foreach (array_slice($argv, 1) as $arg) {
    if (strncmp($arg, '--', 2) !== 0) $words[] = $arg;
}
)PHP";
    // Swaps the 8 characters of the first LOG_FILE for the log's path as a single-quoted PHP
    // string, so that path must hold no single quote. It happens before behaviour is appended,
    // which therefore stays as the caller wrote it.
    source.replace(source.find("LOG_FILE"), 8, "'" + log_.string() + "'");
    // The closing exit(0) is reached only when behaviour did not exit by itself, so a behaviour
    // with exit(3) sets the status.
    write_file(phar_, source + behaviour + "\nexit(0);\n");
}

std::vector<nlohmann::json> FakeWpCli::calls() const {
    std::vector<nlohmann::json> out;
    // The log appears with the first run, so no file means no calls rather than an error.
    if (!fs::exists(log_)) return out;
    std::istringstream in(read_file(log_));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

std::vector<std::vector<std::string>> FakeWpCli::words() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& call : calls()) {
        std::vector<std::string> words;
        const auto& argv = call["argv"];
        // Starts at 1 because argv[0] is the archive path: from [wp-cli.phar, option, update,
        // --quiet] the words are option and update.
        for (std::size_t i = 1; i < argv.size(); ++i) {
            std::string arg = argv[i];
            if (!arg.starts_with("--")) words.push_back(arg);
        }
        out.push_back(words);
    }
    return out;
}

ProvisionEnv plain_env(const fs::path& wp_cli, const fs::path& path_dir) {
    ProvisionEnv env;
    // Without PHP this still names a program, but one that may not start; tests that run it call
    // REQUIRE_PHP first.
    env.php = php_binary().value_or("/usr/bin/php");
    env.wp_cli = wp_cli;
    env.downloads_dir = "/nonexistent/downloads";
    env.path_dir = path_dir;
    return env;
}

void write_fake_wordpress(const fs::path& dir) {
    // The tree has no wp-config.php, and loading wp-load.php fails until one is written. That file
    // must define the constants, set $table_prefix and then load wp-settings.php.
    write_file(dir / "wp-load.php", R"PHP(<?php
define('ABSPATH', dirname(__FILE__) . '/');
require_once ABSPATH . 'wp-config.php';
)PHP");
    // Under PHP 8 constant() throws for a name that is not defined, so config-values.json is
    // written only if wp-config.php defined all of them. The "chatty" mode exits 0 without
    // wp_install returning, so the exit status alone cannot show that the install finished. The
    // "leaky" mode prints the password twice, plain and escaped: a'b appears as a'b and as a\'b.
    write_file(dir / "wp-settings.php", R"PHP(<?php
$values = array('table_prefix' => $table_prefix);
foreach (array('DB_NAME', 'DB_USER', 'DB_PASSWORD', 'DB_HOST', 'DB_CHARSET', 'DB_COLLATE', 'WP_HOME', 'WP_SITEURL',
               'AUTH_KEY', 'SECURE_AUTH_KEY', 'LOGGED_IN_KEY', 'NONCE_KEY', 'AUTH_SALT', 'SECURE_AUTH_SALT',
               'LOGGED_IN_SALT', 'NONCE_SALT') as $name) {
    $values[$name] = constant($name);
}
file_put_contents(ABSPATH . 'config-values.json', json_encode($values));
function fake_mode() { $m = getenv('FAKE_WP_MODE'); return $m === false || $m === '' ? 'fresh' : $m; }
function is_blog_installed() { return fake_mode() === 'installed'; }
class Fake_WP_Error { public $m; function __construct($m) { $this->m = $m; } function get_error_message() { return $this->m; } }
function is_wp_error($x) { return $x instanceof Fake_WP_Error; }
function wp_install($title, $user, $email, $public, $deprecated, $password) {
    file_put_contents(ABSPATH . 'install-args.json', json_encode(func_get_args()));
    $mode = fake_mode();
    if ($mode === 'error') return new Fake_WP_Error('the database refused the tables');
    if ($mode === 'chatty') { echo "Plugin notice: dependencies installed\n"; exit(0); }
    if ($mode === 'leaky') { echo "debug: password=" . $password . " quoted='" . addcslashes($password, "'\\") . "'\n"; exit(3); }
    return array('user_id' => 1);
}
)PHP");
    write_file(dir / "wp-admin/includes/upgrade.php", "<?php\n");
    write_file(dir / "wp-includes/version.php", "<?php\n$wp_version = '6.8.2';\n");
    write_file(dir / "wp-content/themes/twentytwentyfive/style.css", "/* Theme Name: Twenty Twenty-Five */\n");
}

std::string as_ordinary_user(const std::function<std::string()>& body) {
    // Root passes file permission checks, so tests of refused access need the child below; an
    // ordinary user can run the body in place.
    if (::geteuid() != 0) return body();
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    // Only the text comes back from the child. Variables that body changes and test failures it
    // records stay in the child's copy of the memory, so body must put its findings into the
    // returned string.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Sent back unchanged if the switch of user fails, in which case body is not run with
        // root's rights.
        std::string text = "could not become nobody";
        if (fennox::test_support::become_ordinary_user()) text = body();
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    // Reads to the end before waiting for the child: a text larger than the pipe holds would block
    // the child's write while the parent waited. The end is seen only because the parent has
    // closed its own write side.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

fs::path make_tar_gz(const fs::path& parent, const fs::path& archive) {
    // With -C the entries begin at "wordpress/" instead of carrying the full path of the parent. A
    // failure is recorded, but the path is returned all the same and the test goes on.
    if (runtime::test::run_tool({"tar", "-czf", archive.string(), "-C", parent.string(), "wordpress"}) != 0) {
        ADD_FAILURE() << "tar failed for " << archive;
    }
    return archive;
}

fs::path make_zip(const fs::path& parent, const fs::path& archive) {
    // Passes the whole parent folder, where the tar above names only "wordpress", so keep other
    // files out of the parent.
    if (auto ok = runtime::zip_dir(parent, archive); !ok) ADD_FAILURE() << ok.error().message();
    return archive;
}

}  // namespace fennox::provision::test
