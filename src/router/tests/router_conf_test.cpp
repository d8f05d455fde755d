// Golden texts of router.conf. The files under golden/ are the expected bytes; "@CA@" stands for
// the test's certificate folder. FENNOX_UPDATE_GOLDEN=1 rewrites them from the current renderer
// (review the diff before keeping it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <functional>

#include "router/nginx_command.hpp"
#include "router/router.hpp"
#include "router/router_conf.hpp"
#include "router/tests/fixture.hpp"

namespace fennox::router {
namespace {

using namespace testing;

const fs::path kGolden = fs::path(FENNOX_SOURCE_DIR) / "src/router/tests/golden";
const NginxVersion kDebian{1, 22, 1};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A certificate folder whose path holds a space; a.local has certificate files, missing.local none.
class RouterConf : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new TempDir();
        ca_ = new TestCa(make_ca(*root_ / "ca dir"));
        ca_->issue("a.local");
    }
    static void TearDownTestSuite() {
        delete ca_;
        delete root_;
    }

    struct GoldenCase {
        const char* file;
        std::vector<RouteEntry> routes;
        NginxVersion nginx;
    };

    static std::vector<GoldenCase> cases() {
        return {
            {"empty.conf", {}, kCurrentNginxForms},
            {"http-only.conf", {http_route("a.local", 8081), http_route("b.local", 8082)}, kCurrentNginxForms},
            {"https.conf", {https_route("a.local", 8081, *ca_), http_route("b.local", 8082)}, kCurrentNginxForms},
            {"https-listen-http2.conf", {https_route("a.local", 8081, *ca_), http_route("b.local", 8082)}, kDebian},
            {"https-without-certificates.conf", {https_route("missing.local", 8083, *ca_)}, kCurrentNginxForms},
        };
    }

    static inline TempDir* root_ = nullptr;
    static inline TestCa* ca_ = nullptr;
};

TEST_F(RouterConf, GoldenTexts) {
    const bool update = std::getenv("FENNOX_UPDATE_GOLDEN") != nullptr;
    auto check = [&](const std::string& file, const std::string& text) {
        SCOPED_TRACE(file);
        const std::string golden = replace_all(text, ca_->dir.string(), "@CA@");
        if (update) {
            spit(kGolden / file, golden);
            return;
        }
        EXPECT_EQ(golden, slurp(kGolden / file));
    };
    for (const auto& c : cases()) check(c.file, render_router_conf(c.routes, c.nginx));
    check("not-running.html", not_running_page("a.local"));
}

// Writes the routes through a Router on Debian's nginx and runs "nginx -t" on the result.
class NginxTest : public RouterConf {
protected:
    void SetUp() override {
        if (!fs::exists(kDebianNginx)) {
            if (in_ci()) FAIL() << "Debian's nginx is not installed";
            GTEST_SKIP() << "Debian's nginx is not installed";
        }
        // The front proxy listens on 80 and 443: an ordinary account's nginx may test such a
        // configuration only with the port grant, which no test gives.
        if (::geteuid() != 0) GTEST_SKIP() << "testing a configuration on ports 80/443 needs root";
        exe_ = install_nginx(dir_.path());
    }

    void expect_accepted(const std::string& name, const std::vector<RouteEntry>& routes) {
        SCOPED_TRACE(name);
        const fs::path prefix = dir_ / name;
        Router router(exe_, prefix);
        auto written = router.write_router_conf(routes);
        ASSERT_TRUE(written) << written.error().message();
        // The executable tells its version, whatever the runtime folder it lies in is called.
        EXPECT_EQ(slurp(*written), render_router_conf(routes, kDebian));
        NginxCommand nginx{exe_, prefix, router.conf_path(), router.nginx_version(), ::geteuid() == 0};
        auto tested = nginx.test();
        EXPECT_TRUE(tested) << tested.error().message();
    }

    TempDir dir_;
    fs::path exe_;
};

TEST_F(NginxTest, EachCaseInTheFormOfTheExecutable) {
    // Debian's 1.22 does not know the "http2 on;" of later versions: it gets its own form.
    for (const auto& c : cases()) expect_accepted(c.file, c.routes);
}

TEST_F(NginxTest, TheLongestHostNamesLoad) {
    // 253 bytes, the most a domain may have; nginx's default hash buckets hold 64.
    auto longest = [](char first) {
        return std::string(1, first) + std::string(62, 'a') + "." + std::string(63, 'b') + "." +
               std::string(63, 'c') + "." + std::string(61, 'd');
    };
    expect_accepted("long", {http_route(longest('x'), 8081), http_route(longest('y'), 8082)});
}

TEST_F(RouterConf, HttpsNeedsTheFlagAndBothFiles) {
    TempDir dir;
    const fs::path cert = dir / "cert.pem";
    const fs::path key = dir / "key.pem";
    spit(cert, "x");
    RouteEntry route{"a.local", "127.0.0.1", cert, key, 8081, true};

    // The key is missing: plain block.
    std::string text = render_router_conf(std::span(&route, 1));
    EXPECT_EQ(count(text, "listen 127.0.0.1:443"), 0u);
    EXPECT_EQ(count(text, "X-Forwarded-Proto http;"), 1u);

    spit(key, "x");
    text = render_router_conf(std::span(&route, 1));
    EXPECT_EQ(count(text, "return 301 https://$host$request_uri;"), 1u);
    EXPECT_EQ(count(text, "listen 127.0.0.1:443 ssl;"), 1u);
    EXPECT_EQ(count(text, "X-Forwarded-Proto https;"), 1u);
    EXPECT_EQ(count(text, "X-Forwarded-Proto http;"), 0u);
    // The domain: server name and route header of the redirect and of the TLS block, and twice on
    // the TLS block's page.
    EXPECT_EQ(count(text, "a.local"), 6u);
    EXPECT_EQ(count(text, "add_header X-Fennox-Route \"a.local\" always;"), 2u);

    route.https = false;
    text = render_router_conf(std::span(&route, 1));
    EXPECT_EQ(count(text, "ssl_certificate"), 0u);
    // Server name, route header, page title and heading.
    EXPECT_EQ(count(text, "a.local"), 4u);
    EXPECT_EQ(count(text, "add_header X-Fennox-Route \"a.local\" always;"), 1u);
}

TEST_F(RouterConf, CertificatePathsAreWrittenWithSlashesInQuotes) {
    TempDir dir;
    // One file name holding backslashes, as a Windows path would.
    const fs::path cert = dir / "ca\\sites\\a.local\\cert.pem";
    const fs::path key = dir / "ca\\sites\\a.local\\key.pem";
    spit(cert, "x");
    spit(key, "x");
    RouteEntry route{"a.local", "127.0.0.1", cert, key, 8081, true};
    const std::string text = render_router_conf(std::span(&route, 1));
    EXPECT_NE(text.find("ssl_certificate     \"" + dir.path().string() + "/ca/sites/a.local/cert.pem\";\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ssl_certificate_key \"" + dir.path().string() + "/ca/sites/a.local/key.pem\";\n"),
              std::string::npos);
    EXPECT_EQ(count(text, "\\"), 0u);
}

TEST_F(RouterConf, RoutesKeepTheirOrderAndTheFrameAppearsOnce) {
    std::vector<RouteEntry> routes = {http_route("zeta.local", 1), http_route("alpha.local", 2),
                                      http_route("alpha.local", 3)};
    const std::string text = render_router_conf(routes);
    EXPECT_LT(text.find("server_name zeta.local;"), text.find("server_name alpha.local;"));
    EXPECT_EQ(count(text, "server_name alpha.local;"), 2u);
    EXPECT_EQ(count(text, "http {"), 1u);
    EXPECT_EQ(count(text, "# generated by Fennox"), 1u);
    EXPECT_TRUE(text.ends_with("\n}\n"));
    EXPECT_EQ(count(text, "\r"), 0u);
}

TEST(ForwardSlashes, OnlyBackslashesChange) {
    struct Case {
        std::string path;
        std::string text;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"C:\\Users\\dev\\ca\\cert.pem", "C:/Users/dev/ca/cert.pem"},
             {"/home/dev/my ca/cert.pem", "/home/dev/my ca/cert.pem"},
             {"/x/\\\\/y/", "/x////y/"},
             {"/caf\xC3\xA9/a", "/caf\xC3\xA9/a"},
             {"/bad\xFF/a", "/bad\xEF\xBF\xBD/a"},
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(forward_slashes(c.path), c.text);
    }
}

TEST(CheckRoute, RefusesValuesThatWouldChangeTheConfiguration) {
    struct Case {
        RouteEntry route;
        bool ok;
    };
    const fs::path cert = "/home/dev/ca/sites/a.local/cert.pem";
    for (const Case& c : std::initializer_list<Case>{
             {{"a.local", "127.0.0.1", {}, {}, 80, false}, true},
             {{"a.local", "127.0.0.1", cert, cert, 80, true}, true},
             {{"a.local; include /etc/passwd", "127.0.0.1", {}, {}, 80, false}, false},
             {{"a.local", "127.0.0.1;", {}, {}, 80, false}, false},
             {{"a.local", "127.0.0.1", "/x/\"; evil \"", cert, 80, true}, false},
             {{"a.local", "127.0.0.1", cert, "/x/$host.pem", 80, true}, false},
             // Without HTTPS the certificate paths go nowhere.
             {{"a.local", "127.0.0.1", "/x/$host.pem", "", 80, false}, true},
         }) {
        SCOPED_TRACE(c.route.domain + " " + c.route.cert_file.string());
        EXPECT_EQ(check_route(c.route).has_value(), c.ok);
    }
}

TEST(WriteRouterConf, CreatesTheFoldersAndReplacesTheFile) {
    TempDir dir;
    Router router("/nonexistent/nginx", dir / "run" / "router");
    std::vector<RouteEntry> routes = {http_route("a.local", 8081)};
    auto written = router.write_router_conf(routes);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, dir / "run/router/conf/router.conf");
    for (const char* folder : {"conf", "logs", "temp"}) EXPECT_TRUE(fs::is_directory(dir / "run/router" / folder));

    routes.push_back(http_route("b.local", 8082));
    ASSERT_TRUE(router.write_router_conf(routes));
    EXPECT_EQ(slurp(*written), render_router_conf(routes, kUnknownNginxVersion));
    EXPECT_FALSE(fs::exists(dir / "run/router/conf/router.conf.tmp"));
}

TEST(WriteRouterConf, FailuresLeaveTheOldFile) {
    TempDir dir;
    Router router("/nonexistent/nginx", dir.path());
    std::vector<RouteEntry> good = {http_route("a.local", 8081)};
    ASSERT_TRUE(router.write_router_conf(good));
    const std::string before = slurp(router.conf_path());

    std::vector<RouteEntry> bad = {http_route("a.local;", 8081)};
    auto refused = router.write_router_conf(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RouterError::Kind::ConfigGeneration);
    EXPECT_EQ(slurp(router.conf_path()), before);

    // A folder that cannot be made: the router folder's own place is taken by a file.
    spit(dir / "taken", "");
    Router blocked_router("/nonexistent/nginx", dir / "taken" / "router");
    auto blocked = blocked_router.write_router_conf(good);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind(), RouterError::Kind::Io);
    EXPECT_TRUE(blocked.error().message().starts_with("io: creating " + (dir / "taken" / "router").string() + ": "))
        << blocked.error().message();
    EXPECT_EQ(slurp(router.conf_path()), before);
}

// The router folder's own folders are real folders, and what nginx opens by itself there is never
// a link: whatever stood in their place is removed, and nothing is written where a link led.
TEST(WriteRouterConf, NothingIsWrittenThroughALinkInTheRouterFolder) {
    TempDir dir;
    const fs::path prefix = dir / "router";
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(prefix / "logs");
    fs::create_directories(elsewhere / "conf");
    fs::create_directories(elsewhere / "temp");
    spit(elsewhere / "victim", "keep");
    fs::create_symlink(elsewhere / "conf", prefix / "conf");
    spit(prefix / "temp", "a file in a folder's place");
    fs::create_symlink(elsewhere / "victim", prefix / "logs" / "access.log");
    fs::create_symlink(elsewhere / "victim", prefix / "logs" / "nginx.pid");
    fs::create_hard_link(elsewhere / "victim", prefix / "logs" / "error.log");
    spit(prefix / "logs" / "nginx.pid.tmp-AbC123", "a killed write's");
    Router router("/nonexistent/nginx", prefix);
    const std::vector<RouteEntry> routes = {http_route("a.local", 8081)};
    ASSERT_TRUE(router.write_router_conf(routes));
    for (const char* folder : {"conf", "temp"}) {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(prefix / folder))) << folder;
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(prefix / "conf" / "router.conf")));
    EXPECT_TRUE(fs::is_empty(elsewhere / "conf"));
    for (const char* file : {"access.log", "nginx.pid", "error.log", "nginx.pid.tmp-AbC123"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(prefix / "logs" / file))) << file;
    }
    EXPECT_EQ(slurp(elsewhere / "victim"), "keep");
}

}  // namespace
}  // namespace fennox::router
