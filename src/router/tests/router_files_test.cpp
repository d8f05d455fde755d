// The controller's files and texts without ports: the pid file, the error-log tail, the
// permission test, the version of the executable, and the identity check that keeps a pid file
// from ending somebody else's process.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "router/nginx_output.hpp"
#include "router/nginx_version.hpp"
#include "router/old_proxy.hpp"
#include "router/router.hpp"
#include "router/tests/fixture.hpp"

namespace fennox::router {
namespace {

using namespace testing;

class RouterFiles : public ::testing::Test {
protected:
    fs::path prefix() const { return dir_ / "run" / "router"; }
    fs::path pid_file() const { return prefix() / "logs" / "nginx.pid"; }
    fs::path error_log() const { return prefix() / "logs" / "error.log"; }
    TempDir dir_;
    Router router_{"/nonexistent/nginx", dir_ / "run" / "router"};
};

TEST_F(RouterFiles, PidFileTexts) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> pid;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"1234", 1234},
             {" 1234\n", 1234},
             {"+1234", 1234},
             {"\t+1234\r\n", 1234},
             {"4294967295", 4294967295u},
             {"-1234", std::nullopt},
             {"", std::nullopt},
             {"+", std::nullopt},
             {"1234a", std::nullopt},
             {"4294967296", std::nullopt},
             {"12 34", std::nullopt},
             {"\xFF" "1234", std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        spit(pid_file(), c.text);
        EXPECT_EQ(router_.read_router_pid(), c.pid);
        EXPECT_FALSE(router_.clear_stale_router_pid());
        // A file without a pid goes; one with a pid stays.
        EXPECT_EQ(fs::exists(pid_file()), c.pid.has_value());
    }
    fs::remove(pid_file());
    EXPECT_EQ(router_.read_router_pid(), std::nullopt);
    EXPECT_FALSE(router_.clear_stale_router_pid());
}

TEST_F(RouterFiles, ErrorLogTail) {
    struct Case {
        std::string log;
        std::string tail;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"1\n2\n3\n4\n5\n6\n", "3; 4; 5; 6"},
             {"1\r\n2\r\n3\r\n4\r\n5\r\n", "2; 3; 4; 5"},
             {"only\n", "only"},
             {"a\nb", "a; b"},
             {"a\n\nb\n", "a; ; b"},
             {"", ""},
             {"bad \xFF\n", "bad \xEF\xBF\xBD"},
         }) {
        SCOPED_TRACE(c.log);
        spit(error_log(), c.log);
        EXPECT_EQ(router_.error_log_tail(), c.tail);
    }
    // A log that grew large: only its end counts.
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "2024/01/01 00:00:00 [notice] line " + std::to_string(i) + "\n";
    spit(error_log(), big);
    EXPECT_EQ(router_.error_log_tail(),
              "2024/01/01 00:00:00 [notice] line 19996; 2024/01/01 00:00:00 [notice] line 19997; "
              "2024/01/01 00:00:00 [notice] line 19998; 2024/01/01 00:00:00 [notice] line 19999");
    fs::remove(error_log());
    EXPECT_EQ(router_.error_log_tail(), "");
}

// Links standing at the configuration's place, and where a fixed temporary name would be: each is
// replaced or left alone, never written through to the file it leads to.
TEST_F(RouterFiles, ALinkInTheConfigurationsPlaceIsReplacedNotWrittenThrough) {
    const std::vector<RouteEntry> routes = {http_route("a.local", 8081)};
    auto first = router_.write_router_conf(routes);
    ASSERT_TRUE(first) << first.error().message();
    const std::string rendered = slurp(router_.conf_path());
    fs::path tmp = router_.conf_path();
    tmp += ".tmp";
    for (const fs::path& place : {router_.conf_path(), tmp}) {
        const fs::path users = dir_ / "home" / place.filename();
        spit(users, "the user's own file\n");
        fs::remove(place);
        fs::create_symlink(users, place);
    }
    auto second = router_.write_router_conf(routes);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_FALSE(fs::is_symlink(router_.conf_path()));
    EXPECT_EQ(slurp(router_.conf_path()), rendered);
    EXPECT_EQ(fs::status(router_.conf_path()).permissions() & fs::perms::all, fs::perms(0644));
    for (const auto& entry : fs::directory_iterator(dir_ / "home")) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(slurp(entry.path()), "the user's own file\n");
    }
}

// A process of the old proxy is its own only while it lives: once it has ended, its id names no
// one of the proxy, whatever takes the number next.
TEST(OldProxyParts, AnEndedProcessIsNoLongerCountedByItsNumber) {
    platform::SpawnOptions options;
    options.program = "/bin/sleep";
    options.args = {"30"};
    auto child = platform::spawn(options);
    ASSERT_TRUE(child) << child.error().message();
    const std::uint32_t pid = child->pid();
    auto pinned = platform::PinnedProcess::open(pid);
    ASSERT_TRUE(pinned);
    OldProxy proxy;
    proxy.processes.push_back(std::move(*pinned));
    EXPECT_TRUE(proxy.is_part(pid));

    ASSERT_EQ(child->signal_group(SIGKILL), 0);
    ASSERT_TRUE(child->wait());
    EXPECT_FALSE(proxy.is_part(pid));
}

TEST(PermissionText, NeedsBindAndADeniedText) {
    struct Case {
        const char* text;
        bool denied;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"nginx: [emerg] bind() to 127.0.0.1:80 failed (13: Permission denied)", true},
             {"bind() to 127.0.0.1:80 failed (13: ...)", true},
             {"bind() ... Permission denied", true},
             {"nginx: [emerg] bind() to 127.0.0.1:80 failed (98: Address already in use)", false},
             {"open() \"/var/log/nginx/error.log\" failed (13: Permission denied)", false},
             {"BIND() permission denied", false},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(names_permission_failure(c.text), c.denied);
    }
}

TEST(NginxVersionText, ParsesAndDecidesTheForms) {
    struct Case {
        const char* text;
        std::optional<NginxVersion> version;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"nginx version: nginx/1.22.1\n", NginxVersion{1, 22, 1}},
             {"nginx version: nginx/1.25.1 (Ubuntu)\n", NginxVersion{1, 25, 1}},
             {"nginx version: nginx/1.30\n", NginxVersion{1, 30, 0}},
             {"nginx version: openresty/1.21.4.1\n", std::nullopt},
             {"nginx version: nginx/\n", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_nginx_version(c.text), c.version);
    }
    EXPECT_FALSE(uses_http2_directive({1, 25, 0}));
    EXPECT_TRUE(uses_http2_directive({1, 25, 1}));
    EXPECT_TRUE(uses_http2_directive({1, 30, 4}));
    EXPECT_FALSE(uses_http2_directive(kUnknownNginxVersion));
    EXPECT_FALSE(has_error_log_option({1, 19, 4}));
    EXPECT_TRUE(has_error_log_option({1, 19, 5}));
    EXPECT_FALSE(has_reject_handshake({1, 19, 3}));
    EXPECT_TRUE(has_reject_handshake({1, 19, 4}));
}

TEST_F(RouterFiles, ConstructionTouchesNothing) {
    Router router(dir_ / "missing" / "nginx", prefix());
    EXPECT_EQ(router.conf_path(), prefix() / "conf" / "router.conf");
    EXPECT_EQ(router.pid_path(), pid_file());
    EXPECT_FALSE(fs::exists(prefix()));
}

TEST_F(RouterFiles, TheExecutableTellsItsVersion) {
    if (!fs::exists(kDebianNginx)) {
        if (in_ci()) FAIL() << "Debian's nginx is not installed";
        GTEST_SKIP() << "Debian's nginx is not installed";
    }
    Router router(install_nginx(dir_.path(), "1.30.4"), prefix());
    EXPECT_EQ(router.nginx_version(), (NginxVersion{1, 22, 1}));

    // Not installed yet: asked again once it is.
    Router early(dir_ / "runtimes" / "nginx" / "1.31.0" / "nginx", prefix());
    EXPECT_EQ(early.nginx_version(), kUnknownNginxVersion);
    install_nginx(dir_.path(), "1.31.0");
    EXPECT_EQ(early.nginx_version(), (NginxVersion{1, 22, 1}));
}

TEST_F(RouterFiles, StopWithoutAPidFileRunsNothing) {
    // An "nginx" that leaves a mark whenever it runs.
    const fs::path exe = dir_ / "nginx";
    spit(exe, "#!/bin/sh\ntouch \"" + (dir_ / "ran").string() + "\"\n");
    fs::permissions(exe, fs::perms(0755));
    Router router(exe, prefix());
    router.stop_front_proxy();
    EXPECT_FALSE(fs::exists(dir_ / "ran"));
    EXPECT_FALSE(fs::exists(prefix()));
}

// Processes that a pid file may name but that are not the front proxy: each survives, and the file
// goes. None of them passes the check, so no port is ever probed.
TEST_F(RouterFiles, APidFileNamingAnotherProcessEndsNothing) {
    if (!fs::exists(kDebianNginx)) {
        if (in_ci()) FAIL() << "Debian's nginx is not installed";
        GTEST_SKIP() << "Debian's nginx is not installed";
    }
    const fs::path exe = install_nginx(dir_.path());
    fs::create_directories(prefix() / "logs");

    // Another program, working in the router folder.
    platform::SpawnOptions sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.args = {"60"};
    sleeper.cwd = prefix();
    sleeper.new_session = true;
    auto sleep = platform::spawn(sleeper);
    ASSERT_TRUE(sleep);

    // The same nginx executable serving something else (a site's nginx): another working folder.
    const fs::path site = dir_ / "site";
    spit(site / "nginx.conf", "daemon off;\nerror_log error.log;\npid nginx.pid;\nevents {}\n");
    platform::SpawnOptions site_nginx;
    site_nginx.program = exe;
    site_nginx.args = {"-p", site.string(), "-c", (site / "nginx.conf").string(), "-e", "error.log"};
    site_nginx.cwd = site;
    site_nginx.new_session = true;
    auto other_nginx = platform::spawn(site_nginx);
    ASSERT_TRUE(other_nginx);

    Router router(exe, prefix());
    for (auto* child : {&*sleep, &*other_nginx}) {
        SCOPED_TRACE(child->pid());
        spit(pid_file(), std::to_string(child->pid()));
        router.stop_front_proxy();
        EXPECT_FALSE(fs::exists(pid_file()));
        EXPECT_TRUE(platform::process_alive(child->pid()));
        EXPECT_FALSE(child->try_wait().value().has_value());
    }
    // A pid that no process has.
    spit(pid_file(), "4294967295");
    router.stop_front_proxy();
    EXPECT_FALSE(fs::exists(pid_file()));
}

}  // namespace
}  // namespace fennox::router
