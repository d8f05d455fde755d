// A fixture site started for real: MariaDB initialised and provisioned, PHP, the web server and a
// mail catcher, for each web server and PHP mode. The site is started and stopped by a separate
// program that exits in between (as a fennox command does), running as an unprivileged user when
// the tests run as root, as the product runs as the desktop user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <set>
#include <thread>

#include "platform/proc_info.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "platform/spawn.hpp"
#include "services/db_client.hpp"
#include "services/db_dump.hpp"
#include "services/site_paths.hpp"
#include "services/tests/fixture.hpp"
#include "services/tests/net_helpers.hpp"
#include "supervisor/reap.hpp"

namespace fennox::services {
namespace {

using namespace testing;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A PHP single-quoted string literal.
std::string php_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

// Every live process whose working folder lies inside `folder`. The folders are compared as files
// (device and inode), not by path: a process in another mount namespace shows other paths when the
// tests run in a chroot.
std::set<std::uint32_t> processes_inside(const fs::path& folder) {
    std::set<std::pair<dev_t, ino_t>> folders;
    auto add = [&](const fs::path& p) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.emplace(st.st_dev, st.st_ino);
    };
    std::error_code ec;
    add(folder);
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) add(it->path());
    }
    std::set<std::uint32_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto pid = static_cast<std::uint32_t>(std::stoul(name));
        struct stat cwd {};
        auto stat = platform::process_stat(pid);
        if (::stat((entry.path() / "cwd").c_str(), &cwd) == 0 && stat && stat->state != 'Z' &&
            folders.contains({cwd.st_dev, cwd.st_ino})) {
            pids.insert(pid);
        }
    }
    return pids;
}

class SiteServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!debian_servers_installed()) GTEST_SKIP() << "the Debian server packages are not installed";
        root_ = fs::canonical(tmp_.path());
        site_ = root_ / "site";
        bin_ = root_ / "bin";
        fs::create_directories(bin_);
        // Copies, so the unprivileged user can run them wherever the build folder lies.
        fs::copy_file(SITE_TOOL, bin_ / "services_site_tool");
        fs::copy_file(FAKE_MAILPIT, bin_ / "mailpit");
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("nobody");
            ASSERT_NE(pw, nullptr) << "running as root needs the account nobody";
            user_ = "nobody";
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
        }
        port_ = reserve_site_ports();
        ASSERT_NE(port_, 0);
    }

    void TearDown() override {
        // Whatever a failed assertion left running ends here.
        if (!site_.empty() && fs::exists(site_)) (void)tool({"stop"});
    }

    // Hands the temporary tree to the service user.
    void chown_tree() {
        if (user_.empty()) return;
        ASSERT_EQ(::chown(root_.c_str(), uid_, gid_), 0);
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), uid_, gid_), 0) << entry.path();
        }
    }

    void write_fixture_app(const SiteRuntimeEnv& env) {
        spit(site_ / "app/index.php",
             "<?php\n"
             "$db = new mysqli('127.0.0.1', " + php_quote(env.db_user) + ", " + php_quote(env.db_password) + ", " +
                 php_quote(env.db_name) + ", " + std::to_string(env.db_port) + ");\n"
             "$db->query('CREATE TABLE IF NOT EXISTS visits (n INT)');\n"
             "$db->query('INSERT INTO visits VALUES (1)');\n"
             "$row = $db->query('SELECT COUNT(*) AS c, DATABASE() AS d, CURRENT_USER() AS u FROM visits')->fetch_assoc();\n"
             "echo 'db-ok rows=', $row['c'], ' db=', $row['d'], ' user=', $row['u'], ' uri=', $_SERVER['REQUEST_URI'];\n");
        spit(site_ / "app/wp-admin/index.php", "<?php echo 'admin-ok ', $_SERVER['SCRIPT_NAME'];\n");
        spit(site_ / "app/request.php", "<?php echo 'uri=', $_SERVER['REQUEST_URI'], ' host=', $_SERVER['HTTP_HOST'];\n");
        spit(site_ / "app/wp-includes/css/style.css", "body { color: black; }\n");
        spit(site_ / "app/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
        spit(site_ / "app/wp-content/uploads/\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.jpg", "JPEG");
        // A PHP file beside the document root, as Adminer's engine stands, and an entry file in the
        // document root that includes it the way Adminer's entry file does.
        spit(site_ / "adminer-engine.php", "<?php echo 'engine-ran';\n");
        spit(site_ / "app/adminer.php", "<?php include dirname(__DIR__) . '/adminer-engine.php';\n");
        // What a site keeps beside its pages: a repository, a hidden setting, .htaccess rules (a
        // redirect at the top, a folder closed to visitors) and a file that must stay reachable.
        spit(site_ / "app/.git/config", "[remote] hidden-git\n");
        spit(site_ / "app/wp-content/.env", "HIDDEN_ENV=1\n");
        spit(site_ / "app/.htaccess", "RewriteEngine On\nRewriteRule ^old-url$ /2024/05/hello-world/ [R=301,L]\n");
        spit(site_ / "app/wp-content/private/.htaccess", "Require all denied\n");
        spit(site_ / "app/wp-content/private/secret.php", "<?php echo 'hidden-php';\n");
        spit(site_ / "app/.well-known/security.txt", "Contact: dev@example.test\n");
    }

    platform::RunOutput tool(std::vector<std::string> args, const std::string& web = "nginx", bool fastcgi = false) {
        std::vector<std::string> full = std::move(args);
        for (std::string arg : std::vector<std::string>{"--site", site_.string(), "--port", std::to_string(port_), "--web",
                                                        web, "--php", fastcgi ? "cgi" : "builtin", "--mailpit",
                                                        (bin_ / "mailpit").string()}) {
            full.push_back(std::move(arg));
        }
        if (!user_.empty()) {
            full.push_back("--as-user");
            full.push_back(user_);
        }
        if (services_in_private_namespace_ && full.front() == "stop") full.push_back("--in-services-namespace");
        platform::SpawnOptions options;
        options.program = bin_ / "services_site_tool";
        options.args = full;
        options.cwd = root_;
        options.out = platform::Stdio::pipe();
        options.err = platform::Stdio::pipe();
        auto result = platform::run_to_exit(options);
        EXPECT_TRUE(result) << (result ? "" : result.error().message());
        return result ? *result : platform::RunOutput{};
    }

    std::vector<std::uint16_t> ports() const {
        std::vector<std::uint16_t> out;
        for (int offset = 0; offset <= 4000; offset += 1000) out.push_back(static_cast<std::uint16_t>(port_ + offset));
        return out;
    }

    // Process groups of the services, read from their pid files (each service leads its own group).
    std::vector<std::uint32_t> service_groups() const {
        std::vector<std::uint32_t> groups;
        for (const char* stem : {"mariadb", "php", "nginx", "apache", "mailpit"}) {
            auto text = slurp(site_ / "run" / (std::string(stem) + ".pid"));
            if (auto pid = supervisor::parse_pid_text(text)) groups.push_back(*pid);
        }
        return groups;
    }

    // The body of the site's front page; empty (and a failure) when it does not answer.
    std::string front_page() {
        auto page = http_get(port_, "/");
        EXPECT_TRUE(page) << "the site does not answer";
        return page ? page->body : std::string();
    }

    // Stops the site through its pid files and checks that nothing of it is left.
    void stop_and_expect_nothing_left(const std::string& web = "nginx", bool fastcgi = false) {
        auto groups = service_groups();
        auto stopped = tool({"stop"}, web, fastcgi);
        EXPECT_EQ(stopped.status.code, 0) << stopped.err;
        expect_nothing_left(groups);
    }

    void expect_nothing_left(const std::vector<std::uint32_t>& groups) {
        for (auto group : groups) EXPECT_TRUE(platform::process_group_members(group).empty()) << "group " << group;
        EXPECT_TRUE(processes_inside(site_).empty());
        for (auto port : ports()) EXPECT_TRUE(port_free(port)) << "port " << port << ": " << port_holders(port);
        for (const char* stem : {"mariadb", "php", "nginx", "apache", "mailpit"}) {
            EXPECT_FALSE(fs::exists(site_ / "run" / (std::string(stem) + ".pid"))) << stem;
        }
    }

    TempDir tmp_;
    fs::path root_, site_, bin_;
    std::string user_;
    // Started in a private mount namespace (by "start --without-name-lookup"): stops run there too.
    bool services_in_private_namespace_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::uint16_t port_ = 0;
};

struct Combination {
    const char* web;
    bool fastcgi;
};

void PrintTo(const Combination& c, std::ostream* os) { *os << c.web << (c.fastcgi ? " + php-cgi" : " + built-in server"); }

class SiteServicesRun : public SiteServicesTest, public ::testing::WithParamInterface<Combination> {};

TEST_P(SiteServicesRun, ServesWordPressShapedPagesOutlivesTheStarterAndStopsClean) {
    const auto [web, fastcgi] = GetParam();
    SiteRuntimeEnv env = fixture_env(site_, port_, web, fastcgi, false);
    write_fixture_app(env);
    chown_tree();

    auto started = tool({"start"}, web, fastcgi);
    ASSERT_EQ(started.status.code, 0) << started.err << started.out;
    EXPECT_THAT(started.out, HasSubstr("started in "));

    // The starter has exited; the site answers on its own.
    auto page = http_get(port_, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << page->body;
    EXPECT_THAT(page->body, StartsWith("db-ok rows=1 db=wp_fixture user=fixture@%"));

    auto admin = http_get(port_, "/wp-admin/");
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->status, 200);
    EXPECT_EQ(admin->body, "admin-ok /wp-admin/index.php");

    // The admin address without its slash leads to the slash form, past the front proxy: the
    // location never names this web server's own port.
    auto bare_admin = http_get(port_, "/wp-admin", "fixture.local");
    ASSERT_TRUE(bare_admin);
    EXPECT_EQ(bare_admin->status, 301);
    EXPECT_THAT(header_value(*bare_admin, "location"),
                AnyOf("/wp-admin/", "http://fixture.local/wp-admin/"));

    // What PHP is told of a request sent straight to this server's port: the host without the port,
    // as nginx's $host names it (WordPress would otherwise send the visitor to its address with the
    // port dropped), and the request's own path, whatever request-line header the client adds in
    // whichever spelling PHP's built-in server reads as one variable.
    const std::string own_host = "127.0.0.1:" + std::to_string(port_);
    auto told = http_get(port_, "/request.php?x=1", own_host);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->body, "uri=/request.php?x=1 host=127.0.0.1");
    for (const char* forged : {"X_Fennox_Request_Line", "X.Fennox.Request.Line", "x_fennox-request.LINE"}) {
        auto asked = http_get(port_, "/request.php?x=1", own_host,
                              "X-Fennox-Request-Line: GET /dashed/ HTTP/1.1\r\n" + std::string(forged) +
                                  ": GET /forged/ HTTP/1.1\r\n");
        ASSERT_TRUE(asked) << forged;
        EXPECT_EQ(asked->body, "uri=/request.php?x=1 host=127.0.0.1") << forged;
    }

    // An upload whose name is not ASCII, asked for percent-encoded as browsers do.
    auto photo = http_get(port_, "/wp-content/uploads/%D1%84%D0%BE%D1%82%D0%BE.jpg");
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->status, 200);
    EXPECT_EQ(photo->body, "JPEG");
    EXPECT_THAT(photo->headers, HasSubstr("content-type: image/jpeg"));

    auto pretty = http_get(port_, "/2024/05/hello-world/?p=1");
    ASSERT_TRUE(pretty);
    EXPECT_EQ(pretty->status, 200);
    EXPECT_THAT(pretty->body, HasSubstr("db-ok rows=2"));
    EXPECT_THAT(pretty->body, HasSubstr("uri=/2024/05/hello-world/?p=1"));

    auto css = http_get(port_, "/wp-includes/css/style.css");
    ASSERT_TRUE(css);
    EXPECT_EQ(css->status, 200);
    EXPECT_THAT(css->headers, HasSubstr("content-type: text/css"));
    EXPECT_EQ(css->body, "body { color: black; }\n");
    auto svg = http_get(port_, "/logo.svg");
    ASSERT_TRUE(svg);
    EXPECT_THAT(svg->headers, HasSubstr("content-type: image/svg+xml"));

    // Names that begin with a dot are refused in every folder, however the dot is written;
    // .well-known is served.
    for (const char* path : {"/.htaccess", "/.git/config", "/wp-content/.env", "/%2Egit/config"}) {
        auto hidden = http_get(port_, path);
        ASSERT_TRUE(hidden) << path;
        EXPECT_EQ(hidden->status, 403) << path << ": " << hidden->body;
        EXPECT_THAT(hidden->body, ::testing::Not(HasSubstr("hidden-"))) << path;
        EXPECT_THAT(hidden->body, ::testing::Not(HasSubstr("old-url"))) << path;
    }
    auto known = http_get(port_, "/.well-known/security.txt");
    ASSERT_TRUE(known);
    EXPECT_EQ(known->status, 200);
    EXPECT_EQ(known->body, "Contact: dev@example.test\n");

    if (std::string_view(web) == "apache") {
        // Apache applies the site's .htaccess files before PHP runs: a folder closed there stays
        // closed to its PHP files, and a redirect of the root's rules answers (while WordPress's
        // own rules still send pretty paths to index.php, below).
        auto closed = http_get(port_, "/wp-content/private/secret.php");
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->status, 403);
        EXPECT_THAT(closed->body, ::testing::Not(HasSubstr("hidden-php")));
        auto moved = http_get(port_, "/old-url", "fixture.local");
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->status, 301) << moved->body;
        EXPECT_THAT(header_value(*moved, "location"), ::testing::EndsWith("/2024/05/hello-world/"));
    }

    // The mail catcher listens on both of its ports.
    EXPECT_TRUE(listening(env.smtp_port));
    EXPECT_TRUE(listening(env.mail_ui_port));

    // The web server logs each request in its own access log.
    const fs::path access_log = site_ / "logs" / (std::string(web) + "-access.log");
    const fs::path error_log = site_ / "logs" / (std::string(web) + "-error.log");
    EXPECT_THAT(slurp(access_log), HasSubstr("/logo.svg"));

    // A second start replaces the running services and provisions again over the existing data.
    auto again = tool({"start"}, web, fastcgi);
    ASSERT_EQ(again.status.code, 0) << again.err << again.out;
    page = http_get(port_, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_THAT(page->body, StartsWith("db-ok rows=3 "));
    // It starts the web server's own logs afresh and keeps the previous run's as ".1".
    EXPECT_THAT(slurp(fs::path(access_log.string() + ".1")), HasSubstr("/logo.svg"));
    EXPECT_THAT(slurp(access_log), Not(HasSubstr("/logo.svg")));
    EXPECT_TRUE(fs::exists(error_log.string() + ".1"));
    EXPECT_TRUE(fs::exists(error_log));

    // A file outside the document root runs only through the entry file that includes it. (Asked
    // after the counted visits: a path that is no file may reach the front page.)
    auto entry = http_get(port_, "/adminer.php");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, 200);
    EXPECT_EQ(entry->body, "engine-ran");
    auto engine = http_get(port_, "/adminer-engine.php");
    ASSERT_TRUE(engine);
    EXPECT_THAT(engine->body, Not(HasSubstr("engine-ran")));
    EXPECT_THAT(engine->status, AnyOf(200, 403, 404)) << "the site's own not-found page, or a refusal";

    EXPECT_EQ(service_groups().size(), 4u);
    stop_and_expect_nothing_left(web, fastcgi);
}

INSTANTIATE_TEST_SUITE_P(Services, SiteServicesRun,
                         ::testing::Values(Combination{"nginx", false}, Combination{"nginx", true},
                                           Combination{"apache", false}, Combination{"apache", true}),
                         [](const auto& info) {
                             return std::string(info.param.web) + (info.param.fastcgi ? "_php_cgi" : "_builtin_server");
                         });

// PHP code edited or replaced under a running site. An edit shows on the very next request, as a
// developer expects of a local site; a file replaced by one carrying the same time (as an unpacked
// archive's files may) is compiled afresh once fennox restarts PHP, in either PHP mode.
class SitePhpCode : public SiteServicesTest, public ::testing::WithParamInterface<bool> {
protected:
    // Writes the theme file with `text` and gives it the time `age` before now.
    void write_theme_file(const std::string& text, std::chrono::seconds age) {
        spit(theme_file_, "<?php echo '" + text + "';\n");
        if (!user_.empty()) {
            ASSERT_EQ(::chown(theme_file_.c_str(), uid_, gid_), 0);
        }
        fs::last_write_time(theme_file_, fs::file_time_type::clock::now() - age);
    }
    std::string theme_page() {
        auto page = http_get(port_, "/wp-content/themes/probe/functions.php");
        EXPECT_TRUE(page) << "the site does not answer";
        return page ? page->body : std::string();
    }
    fs::path theme_file_;
};

TEST_P(SitePhpCode, AnEditShowsOnTheNextRequestAndARestartedPhpRunsReplacedCode) {
    const bool fastcgi = GetParam();
    SiteRuntimeEnv env = fixture_env(site_, port_, "nginx", fastcgi, false);
    write_fixture_app(env);
    spit(site_ / "app/opcache.php",
         "<?php echo function_exists('opcache_get_status') && opcache_get_status(false) ? 'on' : 'off';\n");
    theme_file_ = site_ / "app/wp-content/themes/probe/functions.php";
    write_theme_file("theme-1", std::chrono::minutes(10));
    chown_tree();
    auto started = tool({"start"}, "nginx", fastcgi);
    ASSERT_EQ(started.status.code, 0) << started.err << started.out;
    // Without the opcode cache nothing below could go stale.
    auto cache = http_get(port_, "/opcache.php");
    ASSERT_TRUE(cache);
    ASSERT_EQ(cache->body, "on");

    // Cached on the first request, edited, asked for again at once.
    EXPECT_EQ(theme_page(), "theme-1");
    write_theme_file("theme-2", std::chrono::seconds(0));
    EXPECT_EQ(theme_page(), "theme-2");

    // A replacement that keeps the file time of the code PHP compiled.
    write_theme_file("theme-3", std::chrono::minutes(5));
    EXPECT_EQ(theme_page(), "theme-3");
    const auto compiled_time = fs::last_write_time(theme_file_);
    write_theme_file("theme-4", std::chrono::seconds(0));
    fs::last_write_time(theme_file_, compiled_time);
    const auto old_php = service_groups();
    auto restarted = tool({"restart-php"}, "nginx", fastcgi);
    ASSERT_EQ(restarted.status.code, 0) << restarted.err;
    EXPECT_EQ(restarted.out, "php restarted\n");
    EXPECT_EQ(theme_page(), "theme-4");
    EXPECT_NE(service_groups(), old_php);
    EXPECT_THAT(front_page(), StartsWith("db-ok rows=1 "));

    // A stopped site's PHP is not started by it.
    stop_and_expect_nothing_left("nginx", fastcgi);
    auto not_running = tool({"restart-php"}, "nginx", fastcgi);
    ASSERT_EQ(not_running.status.code, 0) << not_running.err;
    EXPECT_EQ(not_running.out, "php was not running\n");
    expect_nothing_left({});
}

INSTANTIATE_TEST_SUITE_P(Services, SitePhpCode, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "php_cgi" : "builtin_server"; });

// The user's own database client settings (a [client] password in ~/.my.cnf, MYSQL_PWD) reach none
// of the database tools: the site starts, and a dump and a restore over the same connection work.
TEST_F(SiteServicesTest, TheUsersOwnDatabaseClientSettingsAreNotRead) {
    SiteRuntimeEnv env = fixture_env(site_, port_, "nginx", true, false);
    write_fixture_app(env);
    const fs::path home = root_ / "home";
    spit(home / ".my.cnf",
         "[client]\npassword=wrong\nuser=someone-else\n"
         "[mysqld]\nno-such-server-option=1\n"
         "[mariadb-install-db]\nno-such-install-option=1\n");
    fs::permissions(home / ".my.cnf", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
    chown_tree();
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv password_env("MYSQL_PWD", "wrong");

    auto started = tool({"start"}, "nginx", true);
    ASSERT_EQ(started.status.code, 0) << started.err << started.out;
    EXPECT_THAT(front_page(), StartsWith("db-ok rows=1 "));

    const SiteRuntimePlan plan = fixture_plan(true, "");
    const fs::path dump_file = root_ / "dump.sql";
    auto dumped = dump_database(env, plan, dump_file);
    ASSERT_TRUE(dumped) << dumped.error().message();
    EXPECT_THAT(slurp(dump_file), HasSubstr("CREATE TABLE `visits`"));
    EXPECT_THAT(slurp(dump_file), HasSubstr(std::string(dump_completed_line)));

    auto restored = restore_database(env, plan, dump_file);
    EXPECT_TRUE(restored) << restored.error().message();
    // The restore put back the one row of the dump; the page adds its own.
    EXPECT_THAT(front_page(), StartsWith("db-ok rows=2 "));

    stop_and_expect_nothing_left("nginx", true);
}

// A minimal system or container: no /etc/hosts, and a host name that nothing resolves. The site's
// database speaks only to 127.0.0.1, so nothing of the start may need a name lookup.
TEST_F(SiteServicesTest, StartsWhereNoHostNameResolves) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for private mount and host-name namespaces";
    SiteRuntimeEnv env = fixture_env(site_, port_, "nginx", false, false);
    write_fixture_app(env);
    const fs::path empty = root_ / "empty";
    spit(empty, "");
    chown_tree();
    const std::string hosts_before = slurp("/etc/hosts");

    services_in_private_namespace_ = true;
    auto started = tool({"start", "--without-name-lookup", empty.string()});
    ASSERT_NE(started.status.code, 3) << "the private namespaces could not be made: " << started.err;
    ASSERT_EQ(started.status.code, 0) << started.err << started.out;
    EXPECT_THAT(front_page(), StartsWith("db-ok rows=1 db=wp_fixture user=fixture@%"));
    EXPECT_EQ(slurp("/etc/hosts"), hosts_before);

    stop_and_expect_nothing_left();
}

// A site folder too deep for a socket path: the database keeps its socket in the user's private
// folder of the temporary folder.
TEST_F(SiteServicesTest, ADeepSiteFolderKeepsItsDatabaseSocketInAPrivateFolder) {
    site_ = root_ / std::string(90, 'd') / "site";
    const fs::path tmp = root_ / "tmp";
    fs::create_directories(tmp);
    SiteRuntimeEnv env = fixture_env(site_, port_, "nginx", false, false);
    write_fixture_app(env);
    chown_tree();
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
    ScopedEnv tmpdir_env("TMPDIR", tmp.string());
    const fs::path socket = tmp / ("fennox-" + std::to_string(user_.empty() ? ::geteuid() : uid_)) /
                            ("fennox-fixture-" + std::to_string(env.db_port) + ".sock");

    auto started = tool({"start"});
    ASSERT_EQ(started.status.code, 0) << started.err << started.out;
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0) << socket;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_EQ(::lstat(socket.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_THAT(front_page(), StartsWith("db-ok rows=1 "));

    stop_and_expect_nothing_left();
}

TEST_F(SiteServicesTest, StartedByRootServesFromAPrivateFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    // As in a container: everything runs as root, the data folder is private (mkdtemp gives 0700).
    user_.clear();
    ASSERT_EQ(::chmod(root_.c_str(), 0700), 0);
    SiteRuntimeEnv env = fixture_env(site_, port_, "nginx", true, false);
    write_fixture_app(env);
    auto started = tool({"start"}, "nginx", true);
    ASSERT_EQ(started.status.code, 0) << started.err << started.out;
    EXPECT_THAT(front_page(), StartsWith("db-ok rows=1 "));
    auto css = http_get(port_, "/wp-includes/css/style.css");
    ASSERT_TRUE(css);
    EXPECT_EQ(css->status, 200);
    stop_and_expect_nothing_left("nginx", true);
}

// Anyone on this machine reaches the site's database as its administrator over 127.0.0.1. The
// server writes no file outside its own folder for them: PHP code dropped into the site's app
// folder would run as the site's owner on the next page view.
TEST_F(SiteServicesTest, TheDatabaseServerWritesNoFileIntoTheSiteFolder) {
    SiteRuntimeEnv env = fixture_env(site_, port_, "nginx", false, false);
    write_fixture_app(env);
    chown_tree();
    auto started = tool({"start"});
    ASSERT_EQ(started.status.code, 0) << started.err << started.out;

    const fs::path planted = site_ / "app/wp-content/planted.php";
    const SiteRuntimePlan plan = fixture_plan(false, "");
    platform::SpawnOptions command = db_tool_command(env, plan, plan.db_client);
    command.args.insert(command.args.end(),
                        {"--user=root", "-e", "SELECT '<?php echo 1;' INTO DUMPFILE '" + planted.string() + "'"});
    command.out = platform::Stdio::pipe();
    command.err = platform::Stdio::pipe();
    auto run = platform::run_to_exit(command);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_FALSE(run->status.success()) << "the server wrote " << planted;
    EXPECT_THAT(run->err, HasSubstr("secure-file-priv"));
    EXPECT_FALSE(entry_exists(planted));

    stop_and_expect_nothing_left();
}

// The lead processes of nginx and php-cgi died (killed alone), their worker and children live on
// and hold the ports: stop ends them, and the next start succeeds.
TEST_F(SiteServicesTest, StopEndsWhatServicesWhoseLeadProcessDiedLeftRunning) {
    SiteRuntimeEnv env = fixture_env(site_, port_, "nginx", true, false);
    write_fixture_app(env);
    chown_tree();
    auto started = tool({"start"}, "nginx", true);
    ASSERT_EQ(started.status.code, 0) << started.err << started.out;
    for (const char* stem : {"nginx", "php"}) {
        auto lead = supervisor::parse_pid_text(slurp(site_ / "run" / (std::string(stem) + ".pid")));
        ASSERT_TRUE(lead) << stem;
        ASSERT_EQ(platform::signal_process(*lead, SIGKILL), 0) << stem;
        for (int i = 0; i < 200 && platform::process_alive(*lead); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(platform::process_group_members(*lead).empty()) << stem << " left nothing behind";
    }
    EXPECT_TRUE(listening(env.http_port));
    EXPECT_TRUE(listening(env.php_port));

    // The pid files still name the dead lead processes, whose ids the groups keep.
    stop_and_expect_nothing_left("nginx", true);

    auto again = tool({"start"}, "nginx", true);
    ASSERT_EQ(again.status.code, 0) << again.err << again.out;
    EXPECT_THAT(front_page(), StartsWith("db-ok rows=1 "));
    stop_and_expect_nothing_left("nginx", true);
}

// A site left running by a run with another nginx (an earlier default version of the runtime
// cache): the next start recognises it by its program name and takes its place.
TEST_F(SiteServicesTest, AStartReplacesServicesOfAnEarlierRuntimeVersion) {
    SiteRuntimeEnv env = fixture_env(site_, port_, "nginx", false, false);
    write_fixture_app(env);
    const fs::path earlier = bin_ / "nginx-1.0" / "nginx";
    fs::create_directories(earlier.parent_path());
    fs::copy_file("/usr/sbin/nginx", earlier);
    chown_tree();
    auto first = tool({"start", "--nginx", earlier.string()});
    ASSERT_EQ(first.status.code, 0) << first.err << first.out;
    auto old_nginx = supervisor::parse_pid_text(slurp(site_ / "run/nginx.pid"));
    ASSERT_TRUE(old_nginx);
    ASSERT_EQ(platform::process_exe(*old_nginx)->path, earlier);

    auto second = tool({"start"});
    ASSERT_EQ(second.status.code, 0) << second.err << second.out;
    EXPECT_TRUE(platform::process_group_members(*old_nginx).empty());
    EXPECT_THAT(front_page(), StartsWith("db-ok rows=1 "));
    stop_and_expect_nothing_left();
}

// A run that switched the site to Apache was killed after Apache started: the next start with the
// stored nginx must not find the port taken.
TEST_F(SiteServicesTest, AStartEndsTheOtherWebServerAnEarlierRunLeftRunning) {
    SiteRuntimeEnv env = fixture_env(site_, port_, "nginx", false, false);
    write_fixture_app(env);
    chown_tree();
    auto with_apache = tool({"start"}, "apache");
    ASSERT_EQ(with_apache.status.code, 0) << with_apache.err << with_apache.out;
    auto apache = supervisor::parse_pid_text(slurp(site_ / "run/apache.pid"));
    ASSERT_TRUE(apache);

    auto with_nginx = tool({"start"}, "nginx");
    ASSERT_EQ(with_nginx.status.code, 0) << with_nginx.err << with_nginx.out;
    EXPECT_TRUE(platform::process_group_members(*apache).empty());
    EXPECT_FALSE(fs::exists(site_ / "run/apache.pid"));
    EXPECT_THAT(front_page(), StartsWith("db-ok rows=1 "));
    stop_and_expect_nothing_left();
}

TEST_F(SiteServicesTest, FailedStartLeavesNothingOfTheSiteRunningAndKeepsAnUnusableDataFolder) {
    SiteRuntimeEnv env = fixture_env(site_, port_, "nginx", false, false);
    write_fixture_app(env);
    // A data folder with something in it but no system tables.
    spit(site_ / "db/notes.txt", "keep me\n");
    chown_tree();

    // An earlier run left the site running.
    auto first = tool({"start"});
    ASSERT_EQ(first.status.code, 0) << first.err << first.out;
    auto groups = service_groups();
    ASSERT_EQ(groups.size(), 4u);

    // Its PHP has died and another process took PHP's port, so the next start fails at PHP after
    // the database came up again.
    auto php_pid = supervisor::parse_pid_text(slurp(site_ / "run/php.pid"));
    ASSERT_TRUE(php_pid);
    ASSERT_EQ(platform::signal_group(*php_pid, SIGKILL), 0);
    for (int i = 0; i < 200 && !platform::process_group_members(*php_pid).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(env.php_port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(holder, 4), 0);

    auto second = tool({"start"});
    ::close(holder);
    EXPECT_EQ(second.status.code, 1);
    EXPECT_THAT(second.err, HasSubstr("Error: service: service site:fixture/php-cgi cannot start: 127.0.0.1:" +
                                      std::to_string(env.php_port) + " is already in use by another process"));
    // The database this start brought up, and the web server and mail catcher of the earlier run,
    // are all gone.
    expect_nothing_left(groups);

    // The old folder was kept under a new name and a fresh one initialised in its place.
    EXPECT_TRUE(fs::is_directory(site_ / "db/mysql"));
    std::vector<fs::path> broken;
    for (const auto& entry : fs::directory_iterator(site_)) {
        if (entry.path().filename().string().starts_with("db.broken-")) broken.push_back(entry.path());
    }
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(slurp(broken[0] / "notes.txt"), "keep me\n");
    EXPECT_FALSE(fs::exists(site_ / "db.init"));
}

}  // namespace
}  // namespace fennox::services
