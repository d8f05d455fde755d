// The real servers from Debian packages accept the configuration files we write, and the router
// script of PHP's built-in server refuses paths that climb out of the document root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/spawn.hpp"
#include "services/service_specs.hpp"
#include "services/site_config.hpp"
#include "services/tests/fixture.hpp"
#include "services/tests/net_helpers.hpp"

namespace fennox::services {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::Not;

platform::RunOutput run(const fs::path& program, std::vector<std::string> args,
                        std::vector<std::pair<std::string, std::string>> env = {}) {
    platform::SpawnOptions options;
    options.program = program;
    options.args = std::move(args);
    options.env = std::move(env);
    options.out = platform::Stdio::pipe();
    options.err = platform::Stdio::pipe();
    auto result = platform::run_to_exit(options);
    EXPECT_TRUE(result) << program << ": " << (result ? "" : result.error().message());
    return result ? *result : platform::RunOutput{};
}

class ServicesServerAccepts : public ::testing::Test {
protected:
    void SetUp() override {
        if (!debian_servers_installed()) GTEST_SKIP() << "the Debian server packages are not installed";
        site_ = tmp_.path() / "site";
    }
    SiteRuntimeEnv write(bool fastcgi, bool https, const std::string& web = "nginx", std::uint16_t port = 18080) {
        SiteRuntimeEnv env = fixture_env(site_, port, web, fastcgi, https);
        auto written = write_site_config(env, fixture_plan(fastcgi, ""));
        EXPECT_TRUE(written) << (written ? "" : written.error().message());
        return env;
    }
    TempDir tmp_;
    fs::path site_;
};

TEST_F(ServicesServerAccepts, NginxTestsEachModeClean) {
    for (bool fastcgi : {false, true}) {
        for (bool https : {false, true}) {
            write(fastcgi, https);
            auto out = run("/usr/sbin/nginx", {"-t", "-p", site_.string(), "-c", (site_ / "conf/nginx/site.conf").string(),
                                               "-e", "stderr"});
            EXPECT_EQ(out.status.code, 0) << out.err;
            EXPECT_THAT(out.err, HasSubstr("test is successful"));
            // Nothing refers to the system's nginx folders.
            EXPECT_THAT(out.err, Not(HasSubstr("/var/")));
        }
    }
}

TEST_F(ServicesServerAccepts, ApacheTestsEachModeClean) {
    for (bool fastcgi : {false, true}) {
        for (bool https : {false, true}) {
            write(fastcgi, https, "apache");
            auto out = run("/usr/sbin/apache2", {"-t", "-f", (site_ / "conf/apache/httpd.conf").string()});
            EXPECT_EQ(out.status.code, 0) << out.out << out.err;
            EXPECT_THAT(out.err + out.out, HasSubstr("Syntax OK"));
            EXPECT_THAT(out.err, Not(HasSubstr("AH00")));  // no warning such as an unknown log format
        }
    }
}

TEST_F(ServicesServerAccepts, MariadbReadsMyCnf) {
    write(false, false);
    auto out = run("/usr/sbin/mariadbd",
                   {"--defaults-file=" + (site_ / "conf/mariadb/my.cnf").string(), "--help", "--verbose"});
    EXPECT_EQ(out.status.code, 0) << out.err;
    EXPECT_THAT(out.out, ::testing::ContainsRegex("\nport +20080\n"));
    EXPECT_THAT(out.out, ::testing::ContainsRegex("\nskip-name-resolve +TRUE\n"));
    EXPECT_THAT(out.out, ::testing::ContainsRegex("\nbind-address +127.0.0.1\n"));
}

TEST_F(ServicesServerAccepts, PhpLoadsTheSiteIniWithoutTheHostConfD) {
    write(false, false);
    const std::vector<std::pair<std::string, std::string>> no_scan{{"PHP_INI_SCAN_DIR", ""}};
    const std::string conf = (site_ / "conf/php").string();
    auto modules = run("/usr/bin/php8.2", {"-c", conf, "-m"}, no_scan);
    EXPECT_EQ(modules.status.code, 0) << modules.err;
    for (const char* module : {"mysqli", "mysqlnd", "pdo_mysql", "Zend OPcache", "ctype", "tokenizer"}) {
        EXPECT_THAT(modules.out, HasSubstr(std::string("\n") + module + "\n")) << module;
    }
    // Debian's calendar extension is only switched on by the host's conf.d.
    EXPECT_THAT(modules.out, Not(HasSubstr("\ncalendar\n")));
    EXPECT_THAT(modules.out + modules.err, Not(HasSubstr("Warning")));

    auto ini = run("/usr/bin/php8.2", {"-c", conf, "-r", "echo php_ini_loaded_file(), '|', ini_get('memory_limit');"},
                   no_scan);
    EXPECT_EQ(ini.out, (site_ / "conf/php/php.ini").string() + "|512M");

    auto cgi = run("/usr/bin/php-cgi8.2", {"-c", conf, "-m"}, no_scan);
    EXPECT_EQ(cgi.status.code, 0);
    EXPECT_THAT(cgi.out, HasSubstr("\nmysqli\n"));
}

// PHP's built-in server running the site's router script on a reserved port; ended when dropped.
class RouterServer {
public:
    explicit RouterServer(const fs::path& site) : port_(test_support::reserve_port()) {
        platform::SpawnOptions options;
        options.program = "/usr/bin/php8.2";
        options.args = {"-c", (site / "conf/php").string(), "-S", "127.0.0.1:" + std::to_string(port_), "-t",
                        (site / "app").string(), (site / "app/router.php").string()};
        options.env = {{"PHP_INI_SCAN_DIR", ""}};
        options.out = platform::Stdio::null();
        options.err = platform::Stdio::null();
        auto server = platform::spawn(options);
        EXPECT_TRUE(server);
        if (server) server_.emplace(std::move(*server));
        for (int i = 0; i < 100 && !listening(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    std::optional<platform::ChildProcess> server_;
};

TEST_F(ServicesServerAccepts, RouterRefusesDotDotSegments) {
    write(false, false);
    spit(site_ / "app/index.php", "<?php echo 'front:' . $_SERVER['REQUEST_URI'];");
    spit(site_ / "app/wp-admin/index.php", "<?php echo 'admin';");
    spit(site_ / "app/style.css", "body{}");
    spit(site_ / "outside.php", "<?php echo 'escaped';");
    RouterServer server(site_);
    const std::uint16_t port = server.port();

    for (const char* path : {"/../outside.php", "/wp-admin/../../outside.php", "/%2e%2e/outside.php", "/..%2Foutside.php",
                             "/..\\outside.php", "/wp-admin%00/index.php"}) {
        auto reply = http_get(port, path);
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 400) << path;
        EXPECT_THAT(reply->body, Not(HasSubstr("escaped"))) << path;
    }
    auto admin = http_get(port, "/wp-admin/");
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->body, "admin");
    auto pretty = http_get(port, "/2024/01/hello-world/");
    ASSERT_TRUE(pretty);
    EXPECT_EQ(pretty->body, "front:/2024/01/hello-world/");
    auto css = http_get(port, "/style.css");
    ASSERT_TRUE(css);
    EXPECT_THAT(css->headers, HasSubstr("content-type: text/css"));
    // A file name that merely contains two dots is no climb.
    spit(site_ / "app/a..b.php", "<?php echo 'dots';");
    auto dots = http_get(port, "/a..b.php");
    ASSERT_TRUE(dots);
    EXPECT_EQ(dots->body, "dots");
}

TEST_F(ServicesServerAccepts, RouterServesFilesByTheirDecodedNamesAndRedirectsFoldersToTheirSlash) {
    write(false, false);
    spit(site_ / "app/index.php", "<?php echo 'front:' . $_SERVER['REQUEST_URI'];");
    spit(site_ / "app/wp-admin/index.php", "<?php echo 'admin ', $_SERVER['PHP_SELF'];");
    spit(site_ / "app/wp-content/uploads/\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.jpg", "JPEG");
    spit(site_ / "app/wp-content/uploads/a b+c.txt", "spaced");
    spit(site_ / "app/caf\xC3\xA9/hello world.php", "<?php echo 'script ', $_SERVER['SCRIPT_NAME'];");
    spit(site_ / "app/caf\xC3\xA9/index.php", "<?php echo 'cafe index';");
    RouterServer server(site_);
    const std::uint16_t port = server.port();

    auto image = http_get(port, "/wp-content/uploads/%D1%84%D0%BE%D1%82%D0%BE.jpg");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->body, "JPEG");
    EXPECT_THAT(image->headers, HasSubstr("content-type: image/jpeg"));
    auto spaced = http_get(port, "/wp-content/uploads/a%20b+c.txt");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->body, "spaced");
    auto script = http_get(port, "/caf%C3%A9/hello%20world.php");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->body, "script /caf\xC3\xA9/hello world.php");

    // A folder asked for without its slash is sent to the slash form, so the relative links of its
    // pages stay inside it. The location names the path alone: the site is reached through the
    // front proxy, under another host, port and scheme than this server's. (Header lines are
    // compared lower-cased.)
    struct Redirect {
        const char* request;
        const char* location;
    };
    for (const auto& [request, location] : {Redirect{"/wp-admin", "/wp-admin/"},
                                            Redirect{"/wp-admin?page=x&y=%2F", "/wp-admin/?page=x&y=%2f"},
                                            Redirect{"/caf%C3%A9", "/caf%c3%a9/"}}) {
        auto reply = http_get(port, request, "blog.local");
        ASSERT_TRUE(reply) << request;
        EXPECT_EQ(reply->status, 301) << request;
        EXPECT_EQ(header_value(*reply, "location"), location) << request;
        EXPECT_THAT(reply->body, Not(HasSubstr("admin"))) << request;
    }
    auto admin = http_get(port, "/wp-admin/");
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->body, "admin /wp-admin/index.php");
    // A missing path still goes to the site's front controller, and so does the router itself.
    for (const char* path : {"/no%20such/page", "/router.php", "/./router%2Ephp"}) {
        auto reply = http_get(port, path);
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->body, std::string("front:") + path);
    }
}

// The web server's own redirect of a folder asked for without its slash (FastCGI mode, where the
// web server serves folders itself). The browser reaches the site through the front proxy, so the
// location must not carry the web server's loopback port, and an HTTPS site must stay on HTTPS.
TEST_F(ServicesServerAccepts, WebServersRedirectAFolderWithoutItsSlashPastTheFrontProxy) {
    struct Row {
        const char* web;
        bool https;
        const char* location;  // lower-cased
    };
    for (const auto& row : {Row{"nginx", false, "/wp-admin/?x=1"}, Row{"nginx", true, "/wp-admin/?x=1"},
                            Row{"apache", false, "http://fixture.local/wp-admin/?x=1"},
                            Row{"apache", true, "https://fixture.local/wp-admin/?x=1"}}) {
        SCOPED_TRACE(std::string(row.web) + (row.https ? " https" : " http"));
        const std::uint16_t port = reserve_site_ports();
        ASSERT_NE(port, 0);
        SiteRuntimeEnv env = write(true, row.https, row.web, port);
        spit(site_ / "app/wp-admin/index.php", "<?php\n");
        // A web server started by root serves as another user, which must reach the files.
        fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        auto web = site_service_specs(env, fixture_plan(true, "")).at(2);
        platform::SpawnOptions options;
        options.program = web.program;
        options.args = web.args;
        options.cwd = web.cwd;
        options.env = web.env;
        options.out = platform::Stdio::null();
        options.err = platform::Stdio::append_to(site_ / "logs/web.stderr.log");
        options.new_session = true;
        auto server = platform::spawn(options);
        ASSERT_TRUE(server) << server.error().message();
        for (int i = 0; i < 250 && !listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));

        auto reply = http_get(port, "/wp-admin?x=1", "fixture.local");
        ASSERT_TRUE(reply) << slurp(site_ / "logs/web.stderr.log");
        EXPECT_EQ(reply->status, 301);
        EXPECT_EQ(header_value(*reply, "location"), row.location);
    }
}

}  // namespace
}  // namespace fennox::services
