// The pure rules of the site services: engine and server tests, tool lookups, paths, the service
// list and the provisioning statements.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "services/db_client.hpp"
#include "services/db_init.hpp"
#include "services/db_provision.hpp"
#include "services/engines.hpp"
#include "services/httpd_conf.hpp"
#include "services/my_cnf.hpp"
#include "services/nginx_conf.hpp"
#include "services/php_ini.hpp"
#include "services/run_to_exit.hpp"
#include "services/service_specs.hpp"
#include "services/services_error.hpp"
#include "services/site_paths.hpp"
#include "services/tests/fixture.hpp"
#include "services/tool_paths.hpp"

namespace fennox::services {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using supervisor::Readiness;
using supervisor::ServiceSpec;

// Splits at each newline and drops a tail that has none: "a\n\nb\nc" gives "a", "" and "b". The
// line counts and the back() checks below therefore also need the rendered text to end in a
// newline.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        // Steps past the newline. After a final newline, start equals the text's size, which find
        // accepts and answers with npos, so no empty extra line is added.
        start = nl + 1;
    }
    return lines;
}

TEST(ServicesEngineTexts, MysqlAndApacheIgnoreAsciiCaseOnly) {
    // The match is on the whole name in any ASCII case. Nothing is trimmed and no prefix counts,
    // so "mysql " and "mysqld" both fail.
    for (const char* yes : {"mysql", "MySQL", "MYSQL"}) EXPECT_TRUE(is_mysql(yes)) << yes;
    for (const char* no : {"mariadb", "MariaDB", "", "mysql ", "mysqld"}) EXPECT_FALSE(is_mysql(no)) << no;
    for (const char* yes : {"apache", "Apache", "HTTPD", "httpd"}) EXPECT_TRUE(is_apache(yes)) << yes;
    // "apache2" is what Debian calls the server program, not an accepted engine name, so it counts
    // as not Apache here.
    for (const char* no : {"nginx", "Nginx", "", "apache2"}) EXPECT_FALSE(is_apache(no)) << no;
}

// The setting that keeps mysql_native_password usable depends on the server version: from 8.4 on
// it is the plugin switch, before that the default_authentication_plugin line.
TEST(ServicesMyCnf, MysqlAuthenticationLineFollowsTheVersion) {
    struct Case {
        const char* version;
        bool plugin_switch;
    };
    // Major and minor decide and the patch does not: 8.3.99 stays on the old line. "10" needs no
    // minor, while "8" alone falls below 8.4. Text that does not parse ("", "abc", "8.x") gives
    // the old line, and a plus sign before a number is accepted, so "+8.+4" reads as 8.4.
    for (auto [version, plugin_switch] : {Case{"8.0.36", false}, Case{"8.4.3", true}, Case{"9.1.0", true},
                                          Case{"10", true}, Case{"8", false}, Case{"", false}, Case{"abc", false},
                                          Case{"8.x", false}, Case{"+8.+4", true}, Case{"8.3.99", false}}) {
        SiteRuntimeEnv env = sample_env("/srv/blog");
        env.db_engine = "mysql";
        env.db_version = version;
        auto lines = lines_of(render_my_cnf(env));
        // Both forms have 13 lines with the authentication line last. This is an ASSERT because
        // back() on an empty vector is undefined.
        ASSERT_EQ(lines.size(), 13u) << version;
        EXPECT_EQ(lines.back(), plugin_switch ? "mysql_native_password=ON"
                                              : "default_authentication_plugin=mysql_native_password")
            << version;
    }
}

TEST(ServicesMyCnf, MariadbLeavesOutWindowsSettingsAndMysqlLines) {
    std::string text = render_my_cnf(sample_env("/srv/blog"));
    // Three lines fewer than the 13 of MySQL. The log-error line is one of those that appear for
    // MySQL and not for MariaDB.
    EXPECT_EQ(lines_of(text).size(), 10u);
    EXPECT_THAT(text, Not(HasSubstr("named_pipe")));
    EXPECT_THAT(text, Not(HasSubstr("lower_case_table_names")));
    EXPECT_THAT(text, Not(HasSubstr("log-error")));
}

TEST(ServicesDbSocketPath, StaysInTheSiteUpTo100BytesThenMovesToTheTemporaryFolder) {
    // "/run/db.sock" is 12 bytes.
    fs::path exactly = "/" + std::string(100 - 13, 's');
    // The folder is one slash and 87 letters, 88 bytes, so adding the 12 of "/run/db.sock" lands
    // exactly on the limit of 100.
    SiteRuntimeEnv env = sample_env(exactly);
    ASSERT_EQ((exactly / "run/db.sock").string().size(), 100u);
    EXPECT_EQ(db_socket_path(env), exactly / "run/db.sock");

    // One letter more makes the folder 89 bytes and the socket path 101, the shortest that has to
    // move. A Unix socket address on Linux has room for 108 bytes, so a long site path could not
    // be bound at all.
    env.site_dir = "/" + std::string(100 - 12, 's');
    fs::path moved = db_socket_path(env);
    // The folder carries the effective user id, and the file name the site and its database port,
    // which keeps users and sites apart in the shared temporary folder.
    EXPECT_EQ(moved, fs::temp_directory_path() / ("fennox-" + std::to_string(::geteuid())) / "fennox-blog-20080.sock");
    EXPECT_EQ(moved.parent_path(), db_socket_fallback_dir());
    // The server's configuration has to name the moved path too, or the server would listen in one
    // place while clients using db_socket_path look in another.
    EXPECT_THAT(render_my_cnf(env), HasSubstr("socket=\"" + moved.string() + "\"\n"));
}

TEST(ServicesPhpIni, ExtensionBlockFollowsTheRules) {
    TempDir tmp;
    SiteRuntimeEnv env = sample_env("/srv/blog");
    // Captures env by reference, so each change to env between the calls below shows in the next
    // block.
    auto block = [&](const std::optional<fs::path>& php_folder) {
        auto lines = lines_of(render_php_ini(env, php_folder, std::nullopt));
        // Between the header and "cgi.fix_pathinfo=1".
        auto end = std::find(lines.begin(), lines.end(), "cgi.fix_pathinfo=1");
        // Skips the one header line and stops before the marker. If the marker were missing, end
        // would be lines.end() and the block would run to the end of the file, failing the
        // comparisons.
        return std::vector<std::string>(lines.begin() + 1, end);
    };
    env.php_version = "8.3.0";
    EXPECT_THAT(block(fs::path("/opt/php")), ElementsAre("; extensions statically compiled into the bundled PHP."));
    // An empty version is treated like PHP 8 here, not like an old one.
    env.php_version = "";
    EXPECT_THAT(block(fs::path("/opt/php")), ElementsAre("; extensions statically compiled into the bundled PHP."));
    // 7.4.33 takes the other branch, which loads the extensions as DLLs from the PHP folder.
    env.php_version = "7.4.33";
    auto windows = block(fs::path("/opt/php"));
    // One extension_dir line and ten extension lines. Without a PHP folder, as checked last, there
    // is no directory to name and the ten remain.
    ASSERT_EQ(windows.size(), 11u);
    EXPECT_EQ(windows.front(), "extension_dir = \"/opt/php/ext\"");
    EXPECT_EQ(windows.back(), "extension=php_exif.dll");
    EXPECT_EQ(block(std::nullopt).size(), 10u);

    // A packaged PHP lists exactly the module files present, in table order, whatever the version.
    spit(tmp.path() / "zip.so", "");
    // Written after zip.so yet expected before it: the order comes from the table and not from the
    // folder listing.
    spit(tmp.path() / "ctype.so", "");
    // A module file that the table does not know is not loaded, even though it is present.
    spit(tmp.path() / "unknown.so", "");
    // Once set, this folder wins over the PHP folder passed in and over the version, which is
    // still 7.4.33 from above.
    env.php_extension_dir = tmp.path();
    EXPECT_THAT(block(fs::path("/opt/php")),
                ElementsAre("extension_dir = \"" + tmp.path().string() + "\"", "extension=ctype.so", "extension=zip.so"));
}

TEST(ServicesPhpIni, WithoutMailpitMailSettingsStayAndSendmailIsEmpty) {
    // The first nullopt is the PHP folder, the second the Mailpit program.
    auto lines = lines_of(render_php_ini(sample_env("/srv/blog"), std::nullopt, std::nullopt));
    EXPECT_THAT(lines, ::testing::Contains("SMTP=127.0.0.1"));
    // The same port that Mailpit's --smtp argument gets in the service list.
    EXPECT_THAT(lines, ::testing::Contains("smtp_port=21080"));
    EXPECT_THAT(lines, ::testing::Contains("sendmail_from=wordpress@blog.local"));
    EXPECT_EQ(lines.back(), "sendmail_path=\"\" ; Mailpit not installed for blog");
}

TEST(ServicesHttpdConf, LoadsExactlyTheModulesPresentInTableOrder) {
    TempDir tmp;
    // Deliberately not in table order. mod_status.so exists but is not in the table, so the exact
    // match below also proves that it is left out.
    for (const char* file : {"mod_rewrite.so", "mod_mpm_event.so", "mod_proxy_fcgi.so", "mod_status.so"}) {
        spit(tmp.path() / file, "");
    }
    SiteRuntimeEnv env = sample_env("/srv/blog");
    std::vector<std::string> loads;
    // The second of the four values is the module folder; the files found there decide which
    // LoadModule lines are written.
    for (const auto& line : lines_of(render_httpd_conf(env, {"/x/httpd", tmp.path(), "/etc/mime.types", "/x"}))) {
        if (line.starts_with("LoadModule ")) loads.push_back(line);
    }
    const std::string dir = tmp.path().string();
    EXPECT_THAT(loads, ElementsAre("LoadModule mpm_event_module \"" + dir + "/mod_mpm_event.so\"",
                                   "LoadModule rewrite_module \"" + dir + "/mod_rewrite.so\"",
                                   "LoadModule proxy_fcgi_module \"" + dir + "/mod_proxy_fcgi.so\""));
}

TEST(ServicesNginxConf, HttpsParameterStandsBetweenIndexAndTheEighteenParameters) {
    SiteRuntimeEnv env = sample_env("/srv/blog");
    env.fastcgi = true;
    env.https = true;
    auto lines = lines_of(render_nginx_conf(env));
    // Matches the whole line, its twelve leading spaces included, so a change of indentation in
    // the template breaks this test.
    auto index = std::find(lines.begin(), lines.end(), "            fastcgi_index index.php;");
    // Has to stop the test when nothing is found, since the offsets below would otherwise be read
    // past the end.
    ASSERT_NE(index, lines.end());
    EXPECT_EQ(*(index + 1), "            fastcgi_param HTTPS on;");
    EXPECT_EQ(*(index + 2), "            fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;");
    EXPECT_EQ(*(index + 12), "            fastcgi_param GATEWAY_INTERFACE CGI/1.1;");
    // Offsets 2 to 19 hold the eighteen parameters. The checks take the first, the eleventh and
    // the last, so one added or lost between them shifts a later check.
    EXPECT_EQ(*(index + 19), "            fastcgi_param REDIRECT_STATUS 200;");
}

// --- service list ---

const fs::path kSite = "/srv/sites/blog";

// "127.0.0.1:PORT within Ns" for a TCP readiness check, else "other".
std::string tcp_check(const ServiceSpec& spec) {
    // get_if gives null when the variant holds another kind of check. A service without a TCP
    // check then fails with a readable "other" and no exception.
    const auto* tcp = std::get_if<Readiness::Tcp>(&spec.readiness.check);
    if (!tcp) return "other";
    return tcp->addr.to_string() + " within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(tcp->timeout).count()) + "s";
}

// Keeps the order of the pairs, so comparing the text checks the order as well as the values. A
// variable set to nothing shows as "NAME=;", which tells it apart from one that is not set.
std::string pairs_text(const std::vector<std::pair<std::string, std::string>>& env) {
    std::string out;
    for (const auto& [k, v] : env) out += k + "=" + v + ";";
    return out;
}

TEST(ServicesSiteServiceSpecs, DatabasePhpAndWebServerInOrderWithTheirArguments) {
    SiteRuntimeEnv env = sample_env(kSite);
    SiteRuntimePlan plan = debian_plan();
    // Nginx is expected even though no Apache is in the plan, and the library path set next must
    // reach the database alone.
    plan.apache.reset();
    plan.db_library_path = "/opt/db/lib";
    auto specs = site_service_specs(env, plan, false);
    // The list is indexed by position from here on: 0 is the database, 1 is PHP and 2 is the web
    // server. A wrong length has to stop the test first.
    ASSERT_EQ(specs.size(), 3u);

    const ServiceSpec& db = specs[0];
    EXPECT_EQ(db.name, "site:blog/mariadb");
    EXPECT_EQ(db.program, "/usr/sbin/mariadbd");
    // The server accepts --defaults-file only as its first option, so this order matters. The
    // basedir is the server's path two levels up: /usr/sbin/mariadbd gives /usr.
    EXPECT_THAT(db.args, ElementsAre("--defaults-file=/srv/sites/blog/conf/mariadb/my.cnf",
                                     "--datadir=/srv/sites/blog/db", "--basedir=/usr"));
    EXPECT_EQ(pairs_text(db.env), "LD_LIBRARY_PATH=/opt/db/lib;");
    EXPECT_EQ(db.cwd, kSite);
    EXPECT_EQ(db.pid_file, kSite / "run/mariadb.pid");
    // Each service listens on its own loopback port: 18080 web, 19080 PHP, 20080 database. The
    // database gets 30 seconds to become ready and 10 to stop, against 15 and 5 for PHP.
    EXPECT_EQ(tcp_check(db), "127.0.0.1:20080 within 30s");
    EXPECT_EQ(db.stop_grace, std::chrono::seconds(10));

    const ServiceSpec& php = specs[1];
    EXPECT_EQ(php.name, "site:blog/php-cgi");
    EXPECT_EQ(php.program, "/usr/bin/php8.2");
    // Without a php-cgi in the plan, PHP's built-in server (-S) takes its place and sends requests
    // through router.php. The service keeps the name php-cgi either way.
    EXPECT_THAT(php.args, ElementsAre("-c", "/srv/sites/blog/conf/php", "-S", "127.0.0.1:19080", "-t",
                                      "/srv/sites/blog/app", "/srv/sites/blog/app/router.php"));
    EXPECT_EQ(pairs_text(php.env), "PHP_CLI_SERVER_WORKERS=4;PHP_INI_SCAN_DIR=;");
    EXPECT_EQ(php.pid_file, kSite / "run/php.pid");
    EXPECT_EQ(tcp_check(php), "127.0.0.1:19080 within 15s");
    EXPECT_EQ(php.stop_grace, std::chrono::seconds(5));

    const ServiceSpec& web = specs[2];
    EXPECT_EQ(web.name, "site:blog/nginx");
    EXPECT_EQ(web.program, "/usr/sbin/nginx");
    // With -e, nginx also sends the errors it meets before it has read its configuration to
    // stderr, and not to the log path built into it.
    EXPECT_THAT(web.args, ElementsAre("-p", "/srv/sites/blog", "-c", "/srv/sites/blog/conf/nginx/site.conf", "-e",
                                      "stderr"));
    EXPECT_TRUE(web.env.empty());
    EXPECT_EQ(web.pid_file, kSite / "run/nginx.pid");
    EXPECT_EQ(tcp_check(web), "127.0.0.1:18080 within 15s");
}

TEST(ServicesSiteServiceSpecs, PhpCgiRunsAsFastCgiServerWithItsEnvironmentAfterTheLibraryPath) {
    SiteRuntimeEnv env = sample_env(kSite);
    SiteRuntimePlan plan = debian_plan();
    // Setting php_cgi is what switches from the built-in server to FastCGI; -b then binds the same
    // port 19080.
    plan.php_cgi = "/usr/bin/php-cgi8.2";
    plan.php_library_path = "/opt/php/lib";
    // Takes a copy of the entry, so it does not depend on how long the returned list lives.
    auto php = site_service_specs(env, plan, false)[1];
    EXPECT_EQ(php.name, "site:blog/php-cgi");
    EXPECT_EQ(php.program, "/usr/bin/php-cgi8.2");
    EXPECT_THAT(php.args, ElementsAre("-c", "/srv/sites/blog/conf/php", "-b", "127.0.0.1:19080"));
    EXPECT_EQ(pairs_text(php.env),
              "LD_LIBRARY_PATH=/opt/php/lib;PHP_FCGI_CHILDREN=4;PHP_FCGI_MAX_REQUESTS=0;PHP_INI_SCAN_DIR=;");
}

TEST(ServicesSiteServiceSpecs, WebServerChoice) {
    struct Case {
        const char* web_server;
        bool apache_installed;
        const char* service;
    };
    // Apache is used when it is both asked for, in any case and under either name, and installed.
    // The third case asks for it without an install and gets nginx; the fourth shows that an
    // installed Apache alone changes nothing.
    for (auto c : {Case{"Apache", true, "site:blog/apache"}, Case{"HTTPD", true, "site:blog/apache"},
                   Case{"apache", false, "site:blog/nginx"}, Case{"Nginx", true, "site:blog/nginx"}}) {
        SiteRuntimeEnv env = sample_env(kSite);
        env.web_server = c.web_server;
        SiteRuntimePlan plan = debian_plan();
        if (!c.apache_installed) plan.apache.reset();
        // Set for every case, but it is checked where Apache is chosen.
        plan.apache_library_path = "/opt/apache/lib";
        auto web = site_service_specs(env, plan, false)[2];
        EXPECT_EQ(web.name, c.service) << c.web_server;
        if (web.name == "site:blog/apache") {
            EXPECT_EQ(web.program, "/usr/sbin/apache2");
            // -DFOREGROUND keeps Apache from detaching, so the process the supervisor started
            // stays the server itself.
            EXPECT_THAT(web.args, ElementsAre("-f", "/srv/sites/blog/conf/apache/httpd.conf", "-DFOREGROUND"));
            EXPECT_EQ(pairs_text(web.env), "LD_LIBRARY_PATH=/opt/apache/lib;");
            EXPECT_EQ(web.pid_file, kSite / "run/apache.pid");
        }
    }
}

// The logs a web server's start keeps as ".1" are exactly the files its configuration writes; no
// other service has any (their output files are the supervisor's own).
TEST(ServicesSiteServiceSpecs, AWebServerRotatesTheLogsItsConfigurationNames) {
    for (const char* web_server : {"nginx", "apache"}) {
        SCOPED_TRACE(web_server);
        SiteRuntimeEnv env = sample_env(kSite);
        env.web_server = web_server;
        SiteRuntimePlan plan = debian_plan();
        const auto specs = site_service_specs(env, plan, false);
        // The string_view compares the characters; comparing the two char pointers would not. The
        // plan keeps its Apache in both rounds, so dereferencing it is valid.
        const std::string conf =
            std::string_view(web_server) == "nginx" ? render_nginx_conf(env) : render_httpd_conf(env, *plan.apache);
        ASSERT_EQ(specs[2].own_logs.size(), 2u);
        for (const auto& log : specs[2].own_logs) {
            EXPECT_EQ(log.parent_path(), kSite / "logs");
            // The quotes around the path make it match as a whole: a longer path that merely
            // contains it would not pass.
            EXPECT_THAT(conf, HasSubstr("\"" + log.string() + "\"")) << log;
        }
        EXPECT_THAT(conf, HasSubstr("-access.log\""));
        EXPECT_THAT(conf, HasSubstr("-error.log\""));
        // Index 0 is the database and index 1 PHP.
        for (std::size_t i : {0u, 1u}) EXPECT_TRUE(specs[i].own_logs.empty()) << specs[i].name;
    }
}

// Every path a rendered configuration names for its server to write by itself is cleared before
// that server starts (or rotated, for its logs): a link standing there is never written through.
TEST(ServicesSiteServiceSpecs, EveryPathAServerWritesByItselfIsClearedBeforeItStarts) {
    // The paths after these words in a configuration (quoted or not, up to ";" or a line end).
    auto named = [](const std::string& conf, const std::vector<std::string>& words) {
        std::vector<std::filesystem::path> paths;
        std::istringstream lines(conf);
        for (std::string line; std::getline(lines, line);) {
            // On a line of spaces the search gives npos, and erasing that many characters empties
            // the line, so it matches no word.
            line.erase(0, line.find_first_not_of(' '));
            for (const auto& word : words) {
                if (!line.starts_with(word)) continue;
                std::string value = line.substr(word.size());
                value.erase(0, value.find_first_not_of(" =\""));
                // For example, from socket="/srv/sites/blog/run/db.sock" the word leaves
                // ="/srv/sites/blog/run/db.sock", the erase above drops =", and this cuts at the
                // closing quote. Without a quote or semicolon, npos keeps the rest of the line.
                value = value.substr(0, value.find_first_of("\";"));
                paths.emplace_back(value);
            }
        }
        return paths;
    };
    auto cleared = [](const supervisor::ServiceSpec& spec) {
        // Both lists count as handled: own_logs are rotated and server_paths cleared, and either
        // way nothing old stands at the path when the server starts.
        std::vector<std::filesystem::path> paths = spec.own_logs;
        for (const auto& place : spec.server_paths) paths.push_back(place.path);
        return paths;
    };
    for (const char* engine : {"MariaDB", "MySQL"}) {
        SCOPED_TRACE(engine);
        SiteRuntimeEnv env = sample_env(kSite);
        env.db_engine = engine;
        const auto db = site_service_specs(env, debian_plan(), false)[0];
        const auto paths = named(render_my_cnf(env), {"pid-file", "socket", "log-error", "tmpdir"});
        // MySQL's configuration also has a log-error line, hence one more. The count keeps the
        // loop below from passing on paths that the parser failed to find.
        EXPECT_EQ(paths.size(), std::string_view(engine) == "MySQL" ? 4u : 3u);
        for (const auto& path : paths) EXPECT_THAT(cleared(db), ::testing::Contains(path));
    }
    SiteRuntimeEnv env = sample_env(kSite);
    const auto nginx = site_service_specs(env, debian_plan(), false)[2];
    auto paths = named(render_nginx_conf(env), {"error_log", "access_log", "client_body_temp_path", "proxy_temp_path",
                                                "fastcgi_temp_path", "uwsgi_temp_path", "scgi_temp_path"});
    // "pid nginx.pid;" is relative to the prefix, the site folder.
    for (const auto& path : named(render_nginx_conf(env), {"pid "})) paths.push_back(kSite / path);
    // Seven paths for the words above and one for the pid file. A template that gains a new path
    // directive needs its word added here, or that path goes unchecked.
    EXPECT_EQ(paths.size(), 8u);
    for (const auto& path : paths) EXPECT_THAT(cleared(nginx), ::testing::Contains(path));
    // Reuses the same site with the other server; the environment is otherwise unchanged.
    env.web_server = "apache";
    SiteRuntimePlan plan = debian_plan();
    const auto apache = site_service_specs(env, plan, false)[2];
    paths = named(render_httpd_conf(env, *plan.apache), {"PidFile", "ErrorLog", "CustomLog"});
    EXPECT_EQ(paths.size(), 3u);
    for (const auto& path : paths) EXPECT_THAT(cleared(apache), ::testing::Contains(path));
}

TEST(ServicesSiteServiceSpecs, MailpitComesFourthAndReadyOnItsWebPort) {
    SiteRuntimePlan plan = debian_plan();
    // Mailpit has no service unless the plan names its program, which is why the lists above end
    // at three.
    plan.mailpit = "/opt/mailpit/mailpit";
    auto specs = site_service_specs(sample_env(kSite), plan, false);
    ASSERT_EQ(specs.size(), 4u);
    EXPECT_EQ(specs[3].name, "site:blog/mailpit");
    EXPECT_THAT(specs[3].args, ElementsAre("--smtp", "127.0.0.1:21080", "--listen", "127.0.0.1:22080", "--database",
                                           "/srv/sites/blog/mailpit.db", "--disable-version-check"));
    // Readiness looks at the web port 22080 given to --listen, not at the SMTP port 21080.
    EXPECT_EQ(tcp_check(specs[3]), "127.0.0.1:22080 within 15s");
    EXPECT_EQ(specs[3].pid_file, kSite / "run/mailpit.pid");
}

TEST(ServicesSiteServiceSpecs, RootRunsDatabaseServerAndNginxWorkersAsRoot) {
    // The third argument says that the caller is root. The database server refuses to run as root
    // without an explicit --user=root, and nginx started by root would hand its workers to another
    // user unless the -g directive names root. PHP needs no option.
    auto specs = site_service_specs(sample_env(kSite), debian_plan(), true);
    EXPECT_EQ(specs[0].args.back(), "--user=root");
    EXPECT_THAT(specs[1].args, Not(::testing::Contains("--user=root")));
    EXPECT_THAT(specs[2].args, ::testing::ElementsAre("-p", "/srv/sites/blog", "-c", "/srv/sites/blog/conf/nginx/site.conf",
                                                      "-e", "stderr", "-g", "user root;"));
}

TEST(ServicesSiteServiceSpecs, BareServerFileNameGivesNoBasedirAndBackslashesBecomeSlashes) {
    // The C++ literal holds one backslash. It comes out as a slash in both arguments, so the path
    // gains a folder level: /srv/my/site.
    SiteRuntimeEnv env = sample_env("/srv/my\\site");
    env.db_engine = "MySQL";
    SiteRuntimePlan plan = debian_plan();
    // A bare name has no folder two levels up from which to derive a basedir, so the option is
    // left out.
    plan.db_server = "mysqld";
    auto db = site_service_specs(env, plan, false)[0];
    EXPECT_THAT(db.args, ElementsAre("--defaults-file=/srv/my/site/conf/mariadb/my.cnf", "--datadir=/srv/my/site/db"));
    // The service and its configuration folder are called mariadb for MySQL as well.
    EXPECT_EQ(db.name, "site:blog/mariadb");
}

// --- tool lookups ---

TEST(ServicesToolPaths, CandidatesAndFallbackToTheFirst) {
    // The names form the outer loop and the folders bin, sbin, scripts the inner one, so the first
    // name is tried in all three folders before the second.
    EXPECT_THAT(candidate_paths("/rt", {"mariadbd", "mysqld"}),
                ElementsAre("/rt/bin/mariadbd", "/rt/sbin/mariadbd", "/rt/scripts/mariadbd", "/rt/bin/mysqld",
                            "/rt/sbin/mysqld", "/rt/scripts/mysqld"));
    TempDir tmp;
    // None of these folders exist, so each tool falls back to its first candidate. A missing
    // install thus shows up as a plausible path that is not there, not as an empty one.
    SiteRuntimePlan plan = runtime_tool_paths(tmp.path() / "php", tmp.path() / "db", "mariadb", tmp.path() / "nginx");
    EXPECT_EQ(plan.db_server, tmp.path() / "db/bin/mariadbd");
    EXPECT_EQ(plan.db_init_tool, tmp.path() / "db/bin/mariadb-install-db");
    EXPECT_EQ(plan.db_client, tmp.path() / "db/bin/mariadb");
    EXPECT_EQ(plan.db_dump, tmp.path() / "db/bin/mariadb-dump");
    // PHP and nginx sit directly in their own folders, without a bin level.
    EXPECT_EQ(plan.php, tmp.path() / "php/php");
    EXPECT_EQ(plan.nginx, tmp.path() / "nginx/nginx");
    // Optional tools and library folders stay unset when nothing is found; they do not get a
    // fallback path.
    EXPECT_FALSE(plan.php_cgi || plan.apache || plan.mailpit || plan.db_library_path || plan.php_library_path ||
                 plan.apache_library_path);
}

TEST(ServicesToolPaths, FindsToolsOfArchiveAndSystemLayouts) {
    TempDir tmp;
    // A binary archive: server and client in bin, the initialisation script in scripts.
    fs::path archive = tmp.path() / "archive";
    spit(archive / "bin/mariadbd", "");
    // With no client called mariadb in the archive, the second name, mysql, is the one found.
    spit(archive / "bin/mysql", "");
    spit(archive / "scripts/mysql_install_db", "");
    SiteRuntimePlan plan = runtime_tool_paths("/p", archive, "mariadb", "/n");
    EXPECT_EQ(plan.db_server, archive / "bin/mariadbd");
    EXPECT_EQ(plan.db_client, archive / "bin/mysql");
    EXPECT_EQ(plan.db_init_tool, archive / "scripts/mysql_install_db");
    // The system layout keeps the server in sbin.
    fs::path system = tmp.path() / "usr";
    spit(system / "sbin/mariadbd", "");
    spit(system / "bin/mariadb-install-db", "");
    plan = runtime_tool_paths("/p", system, "mariadb", "/n");
    EXPECT_EQ(plan.db_server, system / "sbin/mariadbd");
    EXPECT_EQ(plan.db_init_tool, system / "bin/mariadb-install-db");
    // MySQL initialises with the server itself.
    spit(system / "sbin/mysqld", "");
    // The MariaDB script from above is still in bin, but the engine decides and the server program
    // is returned.
    EXPECT_EQ(db_install_tool(system, "mysql"), system / "sbin/mysqld");
}

TEST(ServicesDbClientArgs, SocketForMysqlLoopbackPortForMariadb) {
    SiteRuntimeEnv env = sample_env(kSite);
    // The address is numeric because the client takes "localhost" to mean the socket.
    // --no-defaults has to come first and keeps option files on the machine from changing the
    // connection.
    EXPECT_THAT(db_client_args(env), ElementsAre("--no-defaults", "--host=127.0.0.1", "--port=20080"));
    env.db_engine = "mysql";
    // The same path that db_socket_path gives for a site this short.
    EXPECT_THAT(db_client_args(env),
                ElementsAre("--no-defaults", "--protocol=SOCKET", "--socket=/srv/sites/blog/run/db.sock"));
}

TEST(ServicesDbInitArgs, MariadbAndMysqlForms) {
    TempDir tmp;
    SiteRuntimeEnv env = sample_env(kSite);
    SiteRuntimePlan plan = debian_plan();
    plan.db_server = tmp.path() / "bin/mariadbd";
    // The data goes to the folder passed in, here db.init, and not to the site's db. No SQL files
    // lie beside this server yet, so there is no --basedir.
    EXPECT_THAT(db_init_args(env, plan, kSite / "db.init", false),
                ElementsAre("--defaults-file=/srv/sites/blog/conf/mariadb/my.cnf", "--datadir=/srv/sites/blog/db.init",
                            "--auth-root-authentication-method=normal", "--skip-test-db", "--force"));
    // An install that keeps its SQL files beside the binaries is named with --basedir.
    spit(tmp.path() / "share/mysql_system_tables.sql", "");
    // The server is tmp/bin/mariadbd, so tmp is the base, and the file in tmp/share makes it
    // count; its content is empty and does not matter. The last argument, true, adds --user=root.
    EXPECT_THAT(db_init_args(env, plan, kSite / "db.init", true),
                ElementsAre("--defaults-file=/srv/sites/blog/conf/mariadb/my.cnf", "--datadir=/srv/sites/blog/db.init",
                            "--auth-root-authentication-method=normal", "--skip-test-db", "--force",
                            "--basedir=" + tmp.path().string(), "--user=root"));
    env.db_engine = "MySQL";
    plan.db_server = "/opt/mysql/bin/mysqld";
    // MySQL initialises with the server itself: --initialize-insecure creates root without a
    // password. Its basedir comes from the server path alone, with no look for SQL files.
    EXPECT_THAT(db_init_args(env, plan, kSite / "db.init", false),
                ElementsAre("--defaults-file=/srv/sites/blog/conf/mariadb/my.cnf", "--basedir=/opt/mysql",
                            "--datadir=/srv/sites/blog/db.init", "--initialize-insecure"));
}

TEST(ServicesDbInit, BrokenFolderNameCarriesTheUtcTime) {
    using namespace std::chrono;
    // Midnight UTC on 2 January 2026 plus 3:04:05. Single digits in every field show that each is
    // padded to two places: 0102 and 030405.
    auto when = sys_days{year{2026} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
    EXPECT_EQ(broken_db_name(when), "db.broken-20260102T030405Z");
}

TEST(ServicesDbNeedsInit, OnlyAMissingMysqlFolderCounts) {
    TempDir tmp;
    SiteRuntimeEnv env = sample_env(tmp.path());
    EXPECT_TRUE(db_needs_init(env));
    // Data files without a mysql folder still count as not initialised: the system tables live in
    // that folder.
    spit(tmp.path() / "db/ibdata1", "");
    EXPECT_TRUE(db_needs_init(env));
    spit(tmp.path() / "db/mysql", "");  // whatever its kind
    EXPECT_FALSE(db_needs_init(env));
    // A db that is a file cannot hold a mysql folder.
    TempDir other;
    // Looking up db/mysql then fails because db is not a folder, and that counts as missing too.
    spit(other.path() / "db", "");
    EXPECT_TRUE(db_needs_init(sample_env(other.path())));
}

// db_needs_init as seen by an unprivileged process (root looks into every folder).
bool db_needs_init_unprivileged(const SiteRuntimeEnv& env) {
    // Permission bits do not hold root back, so the check has to run in a child that has given up
    // root. Any other user can ask directly.
    if (::geteuid() != 0) return db_needs_init(env);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group has to change first: after setuid the process may no longer change it. _exit
        // leaves the child without running the test program's exit handlers or flushing its copied
        // buffers.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(db_needs_init(env) ? 1 : 0);
    }
    // The child's exit code carries the answer: 1 for needs init, 0 for not, 2 when dropping root
    // failed.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that crashed or could not drop root fails the test here, so its false return is not
    // taken for a real answer.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(ServicesDbNeedsInit, AMysqlFolderThatCannotBeLookedAtIsNotMissing) {
    TempDir tmp;
    SiteRuntimeEnv env = sample_env(tmp.path());
    spit(tmp.path() / "db/mysql/user.frm", "");
    // Without search permission on db, the lookup of db/mysql is refused, which says nothing about
    // whether it exists. Taking that for missing would call for initialising a database that is
    // already there.
    fs::permissions(tmp.path() / "db", fs::perms::none);
    bool needs = db_needs_init_unprivileged(env);
    // Restored before the result is checked, so the temporary folder can be removed whatever the
    // outcome.
    fs::permissions(tmp.path() / "db", fs::perms::owner_all);
    EXPECT_FALSE(needs);
}

// --- provisioning ---

TEST(ServicesProvisioningSql, StatementsForEachEngine) {
    SiteRuntimeEnv env = sample_env(kSite);
    // The whole text is compared because the order counts: the grant needs the user to exist. IF
    // NOT EXISTS lets it run again on a provisioned site, but an existing user then keeps its old
    // password.
    EXPECT_EQ(provisioning_sql(env),
              "CREATE DATABASE IF NOT EXISTS `wp_blog` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;"
              "CREATE USER IF NOT EXISTS 'site'@'%' IDENTIFIED BY 's3cret';"
              "GRANT ALL PRIVILEGES ON `wp_blog`.* TO 'site'@'%';"
              "FLUSH PRIVILEGES;");
    // MySQL names the plugin in the statement itself, the same one that its my.cnf lines turn on.
    env.db_engine = "MySQL";
    EXPECT_THAT(provisioning_sql(env),
                HasSubstr("CREATE USER IF NOT EXISTS 'site'@'%' IDENTIFIED WITH mysql_native_password BY 's3cret';"));
}

TEST(ServicesProvisioningSql, QuotesCannotBeEscaped) {
    EXPECT_EQ(quote_identifier("a`b"), "`a``b`");
    // The input is it's \' x. Each quote and each backslash is doubled, giving 'it''s \\'' x'.
    // Doubling the quotes alone would leave \'' , where the backslash takes the first quote and
    // the second ends the string.
    EXPECT_EQ(quote_string("it's \\' x"), "'it''s \\\\'' x'");
    SiteRuntimeEnv env = sample_env(kSite);
    env.db_user = "o'neil";
    // The server reads the doubled backslash as one backslash and the doubled quote as one quote,
    // so the string stays open and DROP DATABASE remains part of the password.
    env.db_password = "pa'ss\\';DROP DATABASE x;--";
    std::string sql = provisioning_sql(env);
    EXPECT_THAT(sql, HasSubstr("'o''neil'@'%' IDENTIFIED BY 'pa''ss\\\\'';DROP DATABASE x;--';"));
}

// --- errors and output ---

TEST(ServicesErrorText, DisplayTextsAndAppError) {
    // 13 is EACCES on Linux; the text is the system's message for that number.
    EXPECT_EQ(ServicesError::io("writing", "/x/y", 13).message(), "io: writing /x/y: Permission denied (os error 13)");
    EXPECT_EQ(ServicesError::provisioning(ServiceKind::MariaDb, "boom").message(), "provisioning failed for MariaDb: boom");
    EXPECT_EQ(ServicesError::unhealthy(ServiceKind::Nginx).message(), "Nginx did not become healthy");
    EXPECT_EQ(ServicesError::other("x y").message(), "x y");
    AppError app = to_app_error(ServicesError::unhealthy(ServiceKind::PhpCgi));
    EXPECT_EQ(app.kind(), AppError::Kind::Service);
    // The conversion puts "service: " in front and keeps the message otherwise unchanged.
    EXPECT_EQ(app.message(), "service: PhpCgi did not become healthy");
}

TEST(ServicesOutputText, TrimsAndReplacesInvalidUtf8) {
    // The valid two-byte é is kept, while FF can never occur in UTF-8 and becomes U+FFFD, the
    // bytes EF BF BD. The trim takes the carriage return and the newlines along with the spaces.
    EXPECT_EQ(output_text("  \n caf\xC3\xA9 \xFF ok\r\n"), "caf\xC3\xA9 \xEF\xBF\xBD ok");
    EXPECT_EQ(output_text(""), "");
    // One replacement for a cut-off sequence, as everywhere else text from outside is shown.
    EXPECT_EQ(output_text("\xE2\x82"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace fennox::services
