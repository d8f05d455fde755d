// Test code: the end-to-end road through the areas below the command line, for as long as the
// fennox program does not exist. Run by tests/e2e/scenarios/road_lower.sh inside the harness's
// namespaces, with FENNOX_MIRROR pointing at the loopback mirror and config.toml written by the
// harness:
//
//   e2e_road_lower up --name NAME --port HTTP_PORT --title TITLE
//       installs PHP, MariaDB and nginx (the versions config.toml names), WP-CLI and Adminer from
//       the mirror, fetches the WordPress archive named by the mirror's version answer into the
//       WP-CLI cache, starts the site's services (database initialised, site account provisioned),
//       runs the WP-CLI steps of a fresh install as fennox does, mints a login transient, checks
//       that wrong WP-CLI command lines fail, then exits with the services left running. Prints
//       "key=value" lines (site_dir, wordpress) for the scenario.
//   e2e_road_lower down --name NAME --port HTTP_PORT
//       stops the site's services through their pid files.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/global_config.hpp"
#include "app/names.hpp"
#include "app/paths.hpp"
#include "runtime/archive.hpp"
#include "runtime/catalog.hpp"
#include "runtime/debbundle.hpp"
#include "runtime/download.hpp"
#include "runtime/endpoints.hpp"
#include "runtime/version_lists.hpp"
#include "services/site_services.hpp"
#include "services/tool_paths.hpp"
#include "supervisor/supervisor.hpp"
#include "wp_cli_run.hpp"

namespace fs = std::filesystem;
using namespace fennox;
using runtime::RuntimeKind;

namespace {

// config.toml does not name these two, so install_runtimes takes them from here while PHP, MariaDB
// and nginx follow the configuration.
constexpr const char* kWpCliVersion = "2.12.0";
constexpr const char* kAdminerVersion = "5.4.2";
// One day, the age given to each version list call in check_version_lists.
constexpr std::chrono::seconds kListAge{86400};

// A failed check. Thrown, so that a supervisor on the way out stops the services it started.
struct RoadFailure {
    // main prints this after "road: " and exits with 1.
    std::string text;
};

// Throwing unwinds the stack, so running Phase objects still print their time. Since it never
// returns, callers need no code after it.
[[noreturn]] void fail(const std::string& text) { throw RoadFailure{text}; }

// Moves the value out or fails with "what: error". It suits steps whose result is needed; check
// does the same for steps that yield nothing.
template <typename T, typename E>
T take(std::expected<T, E> value, const std::string& what) {
    if (!value) {
        // The choice is made at compile time: an error type without message(), such as a plain
        // string, is formatted as it is, and the message() call is not compiled for it.
        if constexpr (requires { value.error().message(); }) fail(fmt::format("{}: {}", what, value.error().message()));
        else fail(fmt::format("{}: {}", what, value.error()));
    }
    return std::move(*value);
}

// A std::expected<void, E> has no value for take to move out, so it needs its own function. The
// error type must have message().
template <typename E>
void check(std::expected<void, E> value, const std::string& what) {
    if (!value) fail(fmt::format("{}: {}", what, value.error().message()));
}

// The message is an ordinary argument, so it is built even when the check passes; a call inside it
// runs every time.
void expect(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

// Reports on standard error how long each phase took, for the scenario's log and the timings.
class Phase {
public:
    // The steady clock does not jump when the system time is set, so the difference stays a true
    // duration.
    explicit Phase(std::string name) : name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}
    // The time is printed when the object goes out of scope, so a phase cut short by a failure is
    // reported too. It goes to standard error because standard output carries the key=value lines.
    ~Phase() {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
        std::fprintf(stderr, "road: %s: %lld ms\n", name_.c_str(), static_cast<long long>(ms.count()));
    }

private:
    std::string name_;
    std::chrono::steady_clock::time_point start_;
};

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

struct Args {
    std::string command;
    std::string name;
    std::string title;
    int port = 0;
};

// Reads the command, then flag and value pairs in any order. A later flag of the same name
// overwrites the earlier one.
Args parse_args(int argc, char** argv) {
    Args args;
    if (argc < 2) fail("usage: e2e_road_lower up|down --name NAME --port HTTP_PORT [--title TITLE]");
    args.command = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--name") args.name = argv[i + 1];
        else if (flag == "--port") args.port = std::atoi(argv[i + 1]);
        else if (flag == "--title") args.title = argv[i + 1];
        else fail("unknown argument " + flag);
    }
    // The upper limit leaves room for the highest port open_road derives: 61535 + 4000 = 65535.
    // Text that std::atoi cannot read gives port 0, which is refused here as well.
    if ((args.command != "up" && args.command != "down") || args.name.empty() || args.port <= 0 || args.port > 61535) {
        fail("usage: e2e_road_lower up|down --name NAME --port HTTP_PORT [--title TITLE]");
    }
    return args;
}

// What the run works with: the folders, the configuration the harness wrote, and the site.
struct Road {
    Paths paths;
    GlobalConfig config;
    names::SiteName site;
    names::Version php;
    names::Version mariadb;
    names::Version nginx;
    // Filled by open_road except for php_extension_dir, which up adds once PHP is unpacked.
    services::SiteRuntimeEnv env;
};

// The tools the site services run, found in the runtime cache (so only once the runtimes are in).
services::SiteRuntimePlan site_plan(const Road& road) {
    const auto layout = runtime::debbundle::php_layout(road.paths.php_dir(road.php), road.config.default_php);
    // The general tool paths come first; the two assignments below then replace the PHP entries
    // with what the layout of the installed PHP says.
    auto plan = services::runtime_tool_paths(road.paths.php_dir(road.php), road.paths.mariadb_dir(road.mariadb), "mariadb",
                                             road.paths.nginx_dir(road.nginx));
    plan.php = layout.exe;
    plan.php_library_path = layout.library_path;
    return plan;
}

// Shared by up and down, so both derive the same folders, ports and database names from the same
// arguments and config.toml. Any part that does not parse ends the run before a service is
// touched.
Road open_road(const Args& args) {
    Paths paths = take(Paths::resolve(), "folders");
    check(paths.create_dirs(), "creating the folders");
    // Checked apart from loading, so that a missing file is reported as the harness's omission and
    // not as a configuration error.
    expect(fs::exists(paths.config_file()), "the harness wrote no config.toml at " + paths.config_file().string());
    GlobalConfig config = take(GlobalConfig::load(paths.config_file()), "config.toml");
    auto site = take(names::SiteName::parse(args.name), "site name");
    auto php = take(names::Version::parse(config.default_php), "default_php");
    auto mariadb = take(names::Version::parse(config.default_mariadb), "default_mariadb");
    auto nginx = take(names::Version::parse(config.default_nginx), "default_nginx");

    // Built before the return below moves paths, config and site away, because it takes its
    // strings and folders from them.
    services::SiteRuntimeEnv env;
    env.name = site.str();
    env.domain = site.str() + ".local";
    env.site_dir = paths.site_dir(site);
    env.runtimes_dir = paths.runtimes_dir();
    env.php_version = config.default_php;
    env.db_engine = "mariadb";
    env.db_version = config.default_mariadb;
    env.db_name = site.str();
    env.db_user = config.site_db_account;
    env.db_password = config.site_db_account;
    env.web_server = "nginx";
    // With --port 8080 the site gets HTTP 8080, PHP 9080, database 10080, SMTP 11080 and mail UI
    // 12080. The limit in parse_args keeps all five within 16 bits, so the casts lose nothing.
    env.http_port = static_cast<std::uint16_t>(args.port);
    env.php_port = static_cast<std::uint16_t>(args.port + 1000);
    env.db_port = static_cast<std::uint16_t>(args.port + 2000);
    env.smtp_port = static_cast<std::uint16_t>(args.port + 3000);
    env.mail_ui_port = static_cast<std::uint16_t>(args.port + 4000);
    return Road{std::move(paths), std::move(config), std::move(site), std::move(php), std::move(mariadb),
                std::move(nginx), std::move(env)};
}

// Compares the files themselves, so two spellings of a path or a symbolic link count as equal.
// With the error code overload a missing path gives false and not an exception, and the caller's
// message then shows both paths.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// Installs the runtimes from the mirror and checks that each lands where the site services look.
fs::path install_runtimes(const Road& road) {
    const runtime::RuntimeCatalog catalog(road.paths.data_dir);
    const auto platform = runtime::host_platform;
    auto php = take(catalog.ensure_runtime(RuntimeKind::Php, road.php.str(), platform), "installing PHP");
    auto db = take(catalog.ensure_runtime(RuntimeKind::MariaDb, road.mariadb.str(), platform), "installing MariaDB");
    auto nginx = take(catalog.ensure_runtime(RuntimeKind::Nginx, road.nginx.str(), platform), "installing nginx");
    auto wp_cli = take(catalog.ensure_runtime(RuntimeKind::WpCli, kWpCliVersion, platform), "installing WP-CLI");
    auto adminer = take(catalog.ensure_runtime(RuntimeKind::Adminer, kAdminerVersion, platform), "installing Adminer");

    // Built only after the installs, because it reads the layout of the unpacked PHP. The paths
    // the catalog returned are then compared with the ones the services will use, so a
    // disagreement shows here and not as a service that fails to start.
    const auto plan = site_plan(road);
    expect(same_file(php, plan.php), fmt::format("PHP installed at {}, the site looks at {}", php.string(), plan.php.string()));
    expect(same_file(db, plan.db_server),
           fmt::format("MariaDB installed at {}, the site looks at {}", db.string(), plan.db_server.string()));
    expect(same_file(nginx, plan.nginx),
           fmt::format("nginx installed at {}, the site looks at {}", nginx.string(), plan.nginx.string()));
    // The catalog returns only the server's path for MariaDB, so the other tools have nothing to
    // be compared with and are just looked for.
    for (const auto& tool : {plan.db_init_tool, plan.db_client, plan.db_dump}) {
        expect(fs::exists(tool), "the MariaDB archive lacks " + tool.string());
    }
    expect(fs::file_size(adminer) > 0, "Adminer is empty");
    return wp_cli;
}

// The version lists the mirror answers name the configured versions, and WordPress has a newest.
std::string check_version_lists(const Road& road) {
    const auto& cache = road.paths.cache_dir;
    auto php = take(runtime::versions::list_php_versions(runtime::host_platform, cache, kListAge), "PHP versions");
    // The match is on the exact string, so the list must spell the version the way config.toml
    // does.
    expect(contains(php, road.php.str()), "the mirror's PHP list lacks " + road.php.str());
    auto db = take(runtime::versions::list_mariadb_versions(runtime::host_platform, cache, kListAge), "MariaDB versions");
    expect(contains(db, road.mariadb.str()), "the mirror's MariaDB list lacks " + road.mariadb.str());
    auto wordpress = runtime::versions::latest_wordpress_version(cache, kListAge);
    expect(wordpress.has_value(), "the mirror names no WordPress version");
    return *wordpress;
}

// Follows WP-CLI's own rule for its cache: WP_CLI_CACHE_DIR if set, else .wp-cli/cache in the home
// folder, with core archives under "core". An empty variable counts as unset.
fs::path wp_cli_cache_core() {
    const char* cache = std::getenv("WP_CLI_CACHE_DIR");
    if (cache != nullptr && *cache != '\0') return fs::path(cache) / "core";
    const char* home = std::getenv("HOME");
    expect(home != nullptr && *home != '\0', "neither WP_CLI_CACHE_DIR nor HOME is set");
    return fs::path(home) / ".wp-cli" / "cache" / "core";
}

// Hands back dest, so that a caller can name the target and keep it in one expression.
fs::path download(const std::string& path_on_endpoint, const fs::path& dest) {
    auto url = take(runtime::endpoints::endpoint_url(runtime::endpoints::Endpoint::WordPressDownloads, path_on_endpoint),
                    "WordPress URL");
    check(runtime::download::download_to_file(url, dest, {}), "downloading " + url);
    return dest;
}

// Both WordPress archives unpack with the runtime's strict extractor into a WordPress tree; the
// tar.gz goes into the WP-CLI cache under the name WP-CLI and fennox share.
void fetch_wordpress(const Road& road, const std::string& version) {
    const fs::path scratch = road.paths.downloads_dir() / "e2e-archive-check";
    // A run that failed a check left its trees behind, and old files could make the checks below
    // pass for a new archive that lacks them.
    fs::remove_all(scratch);
    // This archive stays after the function ends: "core download" in install_wordpress is meant to
    // find it by this name, for version 6.5 "wordpress-6.5-en_US.tar.gz".
    const fs::path tar = download(fmt::format("/wordpress-{}.tar.gz", version),
                                  wp_cli_cache_core() / fmt::format("wordpress-{}-en_US.tar.gz", version));
    const fs::path zip = download(fmt::format("/wordpress-{}.zip", version), scratch / "wordpress.zip");
    // Both archives keep their files under a top folder "wordpress/". The checks below look for
    // from-tar/wp-load.php, not from-tar/wordpress/wp-load.php, so they also prove that this
    // prefix was taken off.
    check(runtime::extract_tar_gz(tar, scratch / "from-tar", "wordpress/"), "unpacking the tar.gz");
    check(runtime::extract_zip(zip, scratch / "from-zip", "wordpress/"), "unpacking the zip");
    // The theme is the one check_site_commands later expects to be active.
    for (const char* tree : {"from-tar", "from-zip"}) {
        for (const char* file : {"wp-load.php", "wp-config-sample.php", "wp-content/themes/twentytwentythree/style.css"}) {
            expect(fs::is_regular_file(scratch / tree / file), fmt::format("the WordPress archive ({}) lacks {}", tree, file));
        }
    }
    // Reached only when every check passed; after a failure the trees stay for inspection until
    // the next run.
    fs::remove_all(scratch);
}

// For steps where only success matters; run_output serves those whose output is compared.
void run_step(const e2e::WpCliSite& site, const std::vector<std::string>& words) {
    // Picks the label for log and failure text: {"core", "install", ...} becomes "core install",
    // {"search-replace", ...} stays one word. For a command outside this list the second word is
    // an argument, such as the PHP code of eval, and is left out.
    const bool two_words = words.size() > 1 && (words[0] == "core" || words[0] == "config" || words[0] == "option" ||
                                                 words[0] == "theme" || words[0] == "user");
    Phase phase("wp-cli " + words[0] + (two_words ? " " + words[1] : ""));
    auto result = e2e::run_wp_cli(site, words);
    if (result.code != 0) {
        fail(fmt::format("wp-cli {} failed (exit {}): {}{}", words[0] + (two_words ? " " + words[1] : ""), result.code,
                         result.out, result.err));
    }
}

// Without a newline find gives npos, and substr then returns the whole text, so empty or
// unterminated output needs no special case.
std::string first_line(const std::string& text) {
    auto end = text.find('\n');
    return text.substr(0, end);
}

// Four 32-bit numbers, each padded to 8 hex digits, give 32 characters. Being only 0-9 and a-f,
// they fit into the quoted PHP strings of install_wordpress without escaping.
std::string random_token() {
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", random());
    return token;
}

// Command lines fennox must never send fail, with a message on standard error; the site is
// unchanged by them.
void check_wrong_lines(const e2e::WpCliSite& site) {
    // Takes the list by value, so the erasing touches a copy. Only arguments equal to the whole
    // flag go.
    auto without = [&](std::vector<std::string> args, const std::string& flag) {
        std::erase(args, flag);
        return args;
    };
    // As root this copy leaves --allow-root out; as another user it adds it. Either way the line
    // contradicts the user the test runs as.
    e2e::WpCliSite flipped = site;
    flipped.as_root = !site.as_root;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // Points at site or flipped, which both outlive the list of cases.
        const e2e::WpCliSite* as;
    };
    const std::vector<Case> cases = {
        {"an unknown command", e2e::wp_cli_command(site, {"plugin", "list"}), &site},
        {"core install without --admin_email",
         e2e::wp_cli_command(site, {"core", "install", "--url=http://x.local", "--title=x", "--admin_user=x",
                                    "--admin_password=x"}),
         &site},
        {"core download without --version", e2e::wp_cli_command(site, {"core", "download", "--force"}), &site},
        {"a version that is not cached", e2e::wp_cli_command(site, {"core", "download", "--force", "--version=0.0.1"}), &site},
        {"an unknown flag", e2e::wp_cli_command(site, {"option", "update", "home", "http://x.local", "--autoload=yes"}), &site},
        {"a value given to a switch", e2e::wp_cli_command(site, {"config", "set", "X", "true", "--raw=1", "--type=constant"}), &site},
        {"no --no-color", without(e2e::wp_cli_command(site, {"user", "list"}), "--no-color"), &site},
        {"no --skip-plugins", without(e2e::wp_cli_command(site, {"user", "list"}), "--skip-plugins"), &site},
        {"--allow-root the wrong way round", e2e::wp_cli_command(flipped, {"user", "list", "--format=csv"}), &flipped},
        {"PHP that does not parse", e2e::wp_cli_command(site, {"eval", "this is not php"}), &site},
        {"a theme that does not exist", e2e::wp_cli_command(site, {"theme", "activate", "no-such-theme"}), &site},
        {"search-replace with a table list", e2e::wp_cli_command(site, {"search-replace", "a", "b", "wp_options"}), &site},
    };
    for (const auto& c : cases) {
        // The ready-made list has to go in directly: run_wp_cli would build the line anew and put
        // a removed flag back.
        auto result = e2e::run_wp_cli_args(*c.as, c.args);
        // A PHP that could not be started also gives a nonzero code (-1), so the error text is
        // checked as well.
        expect(result.code != 0, fmt::format("the WP-CLI stand-in accepted {} (exit 0): {}", c.what, result.out));
        expect(result.err.find("Error") != std::string::npos,
               fmt::format("the WP-CLI stand-in refused {} without an error message: {}", c.what, result.err));
    }
}

// Returns standard output untrimmed. A caller that compares it whole uses PHP's echo, which adds
// no newline; output that ends in one goes through first_line.
std::string run_output(const e2e::WpCliSite& site, const std::vector<std::string>& words) {
    auto result = e2e::run_wp_cli(site, words);
    if (result.code != 0) fail(fmt::format("wp-cli {} failed (exit {}): {}{}", words.front(), result.code, result.out, result.err));
    return result.out;
}

// The name is pasted into a quoted PHP string, so it must not hold a quote or a backslash; the
// callers pass "home" and "siteurl".
std::string option(const e2e::WpCliSite& site, const std::string& name) {
    return run_output(site, {"eval", fmt::format("echo get_option('{}');", name)});
}

// The other command lines fennox sends to an installed site: the address options and the
// search-replace of a domain move, the core update, database upgrade and theme checks of a
// WordPress version switch. The site ends as it was.
void check_site_commands(const e2e::WpCliSite& site, const std::string& url, const std::string& version) {
    Phase phase("address, version-switch and theme command lines");
    const std::string moved = "http://moved.local";
    run_step(site, {"search-replace", url, moved, "--all-tables-with-prefix", "--precise", "--skip-columns=guid"});
    // The message calls option again whether or not the check holds, which costs one more PHP run.
    expect(option(site, "home") == moved && option(site, "siteurl") == moved,
           "search-replace left the site address at " + option(site, "home"));
    run_step(site, {"option", "update", "home", url});
    run_step(site, {"option", "update", "siteurl", url});
    expect(option(site, "home") == url && option(site, "siteurl") == url, "option update did not set the site address back");
    // A fresh install has posts whose guid holds the site's address, so a search-replace that
    // ignored --skip-columns would make this count more than 0. Putting the options back does not
    // touch guid, so counting afterwards loses nothing.
    auto guid = run_output(site, {"eval", "global $wpdb; echo $wpdb->get_var(\"SELECT COUNT(*) FROM $wpdb->posts WHERE guid LIKE '%moved.local%'\");"});
    expect(guid == "0", "search-replace changed guid columns it was told to skip: " + guid);

    // This is the version already installed; --force makes WP-CLI go through the update all the
    // same, with no second archive needed. The database upgrade comes after it, as it works from
    // the new files.
    run_step(site, {"core", "update", "--version=" + version, "--force"});
    run_step(site, {"core", "update-db"});
    // The list ends each name with a newline, which has to go before the name is compared and used
    // as an argument below.
    const std::string active = first_line(run_output(site, {"theme", "list", "--status=active", "--field=name"}));
    expect(active == "twentytwentythree", "the active theme is '" + active + "'");
    // Activating the theme that is already active tests the command line without changing the
    // site.
    run_step(site, {"theme", "activate", active});
}

// The steps of a fresh install, as fennox runs them, then what `login` does with WP-CLI.
void install_wordpress(const Road& road, const fs::path& wp_cli, const std::string& version, const std::string& title) {
    const auto layout = runtime::debbundle::php_layout(road.paths.php_dir(road.php), road.config.default_php);
    e2e::WpCliSite site;
    site.php = layout.exe;
    site.wp_cli = wp_cli;
    site.root = road.paths.site_app_dir(road.site);
    // The folder of the MariaDB server, so that programs WP-CLI looks up by name are found there
    // before the system's.
    site.path_dir = site_plan(road).db_server.parent_path();
    site.library_path = layout.library_path;
    // A PHP without an extension folder of its own is run without "-c".
    if (layout.extension_dir) site.php_ini = road.paths.site_conf_dir(road.site) / "php" / "php.ini";
    // WP-CLI refuses to run as root without --allow-root, which wp_cli_command adds when this is
    // set.
    site.as_root = ::geteuid() == 0;
    // run_wp_cli_args uses this folder as the working folder, so it must exist before "core
    // download" has put anything in it.
    fs::create_directories(site.root);

    const std::string url = "http://" + road.env.domain;
    const std::string admin = "admin";
    run_step(site, {"core", "download", "--force", "--version=" + version});
    // The address is numeric because MySQL clients take "localhost" to mean the local socket and
    // would then ignore the site's port.
    run_step(site, {"config", "create", "--dbname=" + road.env.db_name, "--dbuser=" + road.env.db_user,
                    "--dbpass=" + road.env.db_password, fmt::format("--dbhost=127.0.0.1:{}", road.env.db_port),
                    "--dbprefix=wp_", "--skip-check", "--skip-salts", "--force"});
    run_step(site, {"core", "install", "--url=" + url, "--title=" + title, "--admin_user=" + admin,
                    "--admin_password=" + road.config.wp_admin_password, "--admin_email=" + admin + "@" + road.env.domain});
    // --raw writes the PHP literal false. Without it the constant would be the string 'false',
    // which PHP treats as true.
    run_step(site, {"config", "set", "WP_AUTO_UPDATE_CORE", "false", "--raw", "--type=constant"});
    run_step(site, {"config", "set", "AUTOMATIC_UPDATER_DISABLED", "true", "--raw", "--type=constant"});

    // Prints one login name per line; the administrator just created must come first.
    auto users = e2e::run_wp_cli(site, {"user", "list", "--role=administrator", "--field=user_login", "--format=csv"});
    expect(users.code == 0 && first_line(users.out) == admin,
           fmt::format("user list gave exit {}: {}{}", users.code, users.out, users.err));
    // A new name for each run, so a transient left by an earlier run cannot satisfy the check
    // below.
    const std::string token = random_token();
    // Stores the administrator's id for 300 seconds under the token's name.
    run_step(site, {"eval", fmt::format("set_transient('fennox_magic_{}', get_user_by('login','{}')->ID, 300);", token, admin)});
    // Read back by a separate PHP process, so the value must have reached lasting storage and not
    // just the memory of the process that set it.
    auto stored = e2e::run_wp_cli(site, {"eval", fmt::format("echo get_transient('fennox_magic_{}');", token)});
    auto id = e2e::run_wp_cli(site, {"eval", fmt::format("echo get_user_by('login','{}')->ID;", admin)});
    // An absent transient and an unknown user would both print nothing and so compare equal, hence
    // the test for an empty id.
    expect(stored.code == 0 && id.code == 0 && !id.out.empty() && stored.out == id.out,
           fmt::format("the login transient holds '{}', the administrator's id is '{}' ({}{})", stored.out, id.out,
                       stored.err, id.err));
    // var_export prints booleans as words, whereas echo would print nothing for false.
    auto constants = e2e::run_wp_cli(site, {"eval", "var_export(array(WP_AUTO_UPDATE_CORE, AUTOMATIC_UPDATER_DISABLED));"});
    expect(constants.out.find("false") != std::string::npos && constants.out.find("true") != std::string::npos,
           "the auto-update constants are not set: " + constants.out + constants.err);

    // The valid commands run first and need the site intact; the lines meant to fail come last.
    check_site_commands(site, url, version);
    Phase phase("wrong WP-CLI command lines refused");
    check_wrong_lines(site);
}

int up(const Args& args) {
    // Not const, because the extension folder is filled in below once PHP is there.
    Road road = open_road(args);
    // Declared outside the block, so that the Phase in it ends with the installation while the
    // path lives on.
    fs::path wp_cli;
    {
        Phase phase("installing the runtimes");
        wp_cli = install_runtimes(road);
    }
    // A PHP assembled from Debian packages has an extension folder, which the site's php.ini names.
    road.env.php_extension_dir =
        runtime::debbundle::php_layout(road.paths.php_dir(road.php), road.config.default_php).extension_dir;
    std::string version;
    {
        Phase phase("version lists and WordPress archives");
        version = check_version_lists(road);
        fetch_wordpress(road, version);
    }

    // Created only after the downloads, so a failure there has no services to stop. A failure
    // after this point destroys it while unwinding.
    supervisor::Supervisor supervisor;
    {
        Phase phase("starting the site's services");
        // Comes after php_extension_dir is set, as the environment passed here must be complete.
        check(services::start_site_services(road.env, supervisor, site_plan(road)), "starting the site's services");
    }
    {
        Phase phase("WordPress install and login transient through WP-CLI");
        install_wordpress(road, wp_cli, version, args.title.empty() ? "Road Test" : args.title);
    }
    // As at the end of a command that leaves a site running.
    supervisor.shutdown([](std::string_view) { return true; });

    // Printed only once everything has passed, so the scenario gets no values from a failed run.
    std::printf("site_dir=%s\nwordpress=%s\n", road.env.site_dir.c_str(), version.c_str());
    return 0;
}

// Needs the --name given to up, since the site folder follows from it. The supervisor here is new
// and has started nothing itself.
int down(const Args& args) {
    Road road = open_road(args);
    supervisor::Supervisor supervisor;
    Phase phase("stopping the site's services");
    check(services::stop_site_services(road.env, supervisor), "stopping the site's services");
    return 0;
}

}  // namespace

// Reading the arguments is inside the try, so a wrong command line ends like any failed check: one
// line on standard error and exit code 1.
int main(int argc, char** argv) {
    try {
        const Args args = parse_args(argc, argv);
        return args.command == "up" ? up(args) : down(args);
    } catch (const RoadFailure& failure) {
        std::fprintf(stderr, "road: %s\n", failure.text.c_str());
        return 1;
    }
}
