// The front proxy controller against Debian's nginx on 127.0.0.1:80 and 443, each test in its own
// network namespace (see private_network.hpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include "app/logging.hpp"
#include "app/tests/loopback_listener.hpp"
#include "platform/proc_info.hpp"
#include "platform/process.hpp"
#include "router/port_probe.hpp"
#include "router/router.hpp"
#include "router/router_conf.hpp"
#include "router/tests/backend.hpp"
#include "router/tests/private_network.hpp"

namespace fennox::router {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class Controller : public ::testing::Test {
protected:
    void SetUp() override {
        exe_ = install_nginx(dir_.path());
        prefix_ = dir_ / "data" / "run" / "router";
    }

    std::uint32_t proxy_pid() const { return router_pid().value_or(0); }
    std::optional<std::uint32_t> router_pid() const { return Router(exe_, prefix_).read_router_pid(); }

    // Runs router_tool as another fennox run would: it applies the routes, lets the front proxy go
    // and exits.
    platform::RunOutput other_run(const std::vector<RouteEntry>& routes, const std::vector<std::string>& wrapper = {}) {
        std::string lines;
        for (const auto& r : routes) {
            lines += r.domain + " " + std::to_string(r.upstream_port);
            if (r.https) lines += " " + r.cert_file.string() + " " + r.key_file.string();
            lines += "\n";
        }
        const fs::path file = dir_ / "routes.txt";
        spit(file, lines);
        std::vector<std::string> argv = wrapper;
        argv.insert(argv.end(), {tool_.string(), "apply", "--nginx", exe_.string(), "--prefix", prefix_.string(),
                                 "--routes", file.string(), "--detach"});
        return run(argv);
    }

    // Asks through the front proxy for the site until `expect` is in the answer (a reload takes
    // effect when the new workers run) or five seconds pass.
    CurlReply http_until(const std::string& host, const std::string& expect) {
        CurlReply reply;
        for (int i = 0; i < 50; ++i) {
            reply = curl({"-H", "Host: " + host, "http://127.0.0.1/"});
            if (reply.body.find(expect) != std::string::npos) break;
            std::this_thread::sleep_for(100ms);
        }
        return reply;
    }

    // Lets user 65534 reach the tool, the cached nginx and the router folder, and grants that nginx
    // the port capability as `fennox fix-access` does. The wrapper that runs a command as that user.
    std::vector<std::string> as_capable_nobody() {
        fs::permissions(dir_.path(), fs::perms(0755));
        const fs::path tool = dir_ / "router_tool";
        if (!fs::exists(tool)) fs::copy_file(tool_, tool);
        tool_ = tool;
        fs::create_directories(prefix_);
        for (const fs::path& inner : {prefix_, exe_.parent_path()}) {
            for (fs::path p = inner; p != dir_.path(); p = p.parent_path()) fs::permissions(p, fs::perms(0755));
        }
        EXPECT_EQ(::chown(prefix_.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(run({"setcap", "cap_net_bind_service=ep", exe_.string()}).status.success());
        return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"};
    }

    // Whether the front proxy holds port 80, asked as the user the wrapper runs a command as.
    std::string holds(const std::vector<std::string>& wrapper) {
        auto argv = wrapper;
        argv.insert(argv.end(), {tool_.string(), "holds", "--nginx", exe_.string(), "--prefix", prefix_.string()});
        return run(argv).out;
    }

    // The data folder's certificate authority, with a certificate for s.local.
    TestCa ca_of_s_local() const {
        TestCa ca = make_ca(dir_ / "data" / "ca");
        ca.issue("s.local");
        return ca;
    }

    // A route whose certificate and key files exist but are no PEM: nginx refuses to load them.
    RouteEntry broken_tls_route(const std::string& domain) {
        const fs::path cert = dir_ / "broken" / "cert.pem";
        const fs::path key = dir_ / "broken" / "key.pem";
        spit(cert, "not a certificate\n");
        spit(key, "not a key\n");
        return RouteEntry{domain, "127.0.0.1", cert, key, 8443, true};
    }

    TempDir dir_;
    fs::path exe_;
    fs::path prefix_;
    fs::path tool_ = ROUTER_TOOL;
};

TEST_F(Controller, ServesSitesAndTheNotRunningPage) {
    FENNOX_IN_PRIVATE_NETWORK();
    Backend site_a("site a");
    const std::uint16_t down = closed_port();
    Router router(exe_, prefix_);
    std::vector<RouteEntry> routes = {http_route("a.local", site_a.port()), http_route("b.local", down)};
    auto applied = router.apply(routes);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_FALSE(router.ports_busy());
    EXPECT_TRUE(platform::process_alive(proxy_pid()));

    auto a = curl({"-H", "Host: a.local", "http://127.0.0.1/"});
    EXPECT_EQ(a.status, 200) << a.error;
    EXPECT_EQ(a.body, "site a\nHost: a.local\nX-Forwarded-Proto: http\n");

    auto b = curl({"-H", "Host: b.local", "http://127.0.0.1/"});
    EXPECT_EQ(b.status, 503);
    EXPECT_EQ(b.body, not_running_page("b.local"));

    // A name no route has is not handed to the first site, and is not told to start a site: fennox
    // has no site under it.
    auto unknown = curl({"-H", "Host: c.local", "http://127.0.0.1/"});
    EXPECT_EQ(unknown.status, 503);
    EXPECT_EQ(unknown.body, unknown_site_page());
    EXPECT_THAT(unknown.body, ::testing::HasSubstr("Fennox serves no site under this name"));
    EXPECT_THAT(unknown.body, ::testing::Not(::testing::HasSubstr("fennox start")));

    // Everything nginx writes stays in the router folder.
    EXPECT_TRUE(fs::exists(prefix_ / "logs" / "error.log"));
    EXPECT_TRUE(fs::exists(prefix_ / "logs" / "access.log"));
    EXPECT_TRUE(fs::is_directory(prefix_ / "temp" / "proxy"));
}

TEST_F(Controller, HttpsVerifiesAgainstTheRootCertificate) {
    FENNOX_IN_PRIVATE_NETWORK();
    TestCa ca = make_ca(dir_ / "data" / "ca");
    ca.issue("a.local");
    Backend site_a("site a");
    Router router(exe_, prefix_);
    std::vector<RouteEntry> routes = {https_route("a.local", site_a.port(), ca)};
    auto applied = router.apply(routes);
    ASSERT_TRUE(applied) << applied.error().message();

    const std::string resolve = "a.local:443:127.0.0.1";
    auto tls = curl({"--http2", "--cacert", ca.root_cert().string(), "--resolve", resolve, "https://a.local/"});
    EXPECT_EQ(tls.status, 200) << tls.error;
    EXPECT_EQ(tls.http_version, "2");
    EXPECT_EQ(tls.body, "site a\nHost: a.local\nX-Forwarded-Proto: https\n");

    auto plain = curl({"-H", "Host: a.local", "http://127.0.0.1/x?y=1"});
    EXPECT_EQ(plain.status, 301);

    // Another name gets no certificate at all, not a.local's.
    auto other = curl({"-k", "--resolve", "other.local:443:127.0.0.1", "https://other.local/"});
    EXPECT_EQ(other.status, 0);
}

TEST_F(Controller, ASecondApplyReloadsTheSameMaster) {
    FENNOX_IN_PRIVATE_NETWORK();
    Backend site_a("site a");
    Backend site_b("site b");
    Router router(exe_, prefix_);
    std::vector<RouteEntry> routes = {http_route("a.local", site_a.port())};
    ASSERT_TRUE(router.apply(routes));
    const std::uint32_t master = proxy_pid();
    ASSERT_NE(master, 0u);

    routes.push_back(http_route("b.local", site_b.port()));
    auto reloaded = router.apply(routes);
    ASSERT_TRUE(reloaded) << reloaded.error().message();
    EXPECT_EQ(proxy_pid(), master);
    EXPECT_EQ(http_until("b.local", "site b").status, 200);

    // A configuration nginx refuses: the error carries nginx's words, the proxy keeps serving.
    auto bad = routes;
    bad.push_back(broken_tls_route("c.local"));
    auto refused = router.apply(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RouterError::Kind::ConfigGeneration);
    EXPECT_TRUE(refused.error().message().starts_with("config generation failed: nginx reload failed: "))
        << refused.error().message();
    EXPECT_NE(refused.error().message().find("cannot load certificate"), std::string::npos)
        << refused.error().message();
    EXPECT_TRUE(platform::process_alive(master));
    EXPECT_EQ(router_pid(), master);
    EXPECT_EQ(curl({"-H", "Host: a.local", "http://127.0.0.1/"}).status, 200);
}

TEST_F(Controller, ASecondProcessTakesOverTheDetachedProxy) {
    FENNOX_IN_PRIVATE_NETWORK();
    Backend site_a("site a");
    Backend site_b("site b");
    auto first = other_run({http_route("a.local", site_a.port())});
    ASSERT_TRUE(first.status.success()) << first.out << first.err;
    const std::uint32_t old_master = proxy_pid();
    ASSERT_TRUE(platform::process_alive(old_master));
    // The run that started it has ended; the front proxy still answers.
    EXPECT_EQ(curl({"-H", "Host: a.local", "http://127.0.0.1/"}).status, 200);

    Router router(exe_, prefix_);
    // A configuration nginx refuses does not cost the sites the running front proxy.
    std::vector<RouteEntry> bad = {broken_tls_route("a.local")};
    auto refused = router.apply(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RouterError::Kind::ConfigGeneration);
    EXPECT_TRUE(platform::process_alive(old_master));
    EXPECT_EQ(router_pid(), old_master);
    EXPECT_EQ(curl({"-H", "Host: a.local", "http://127.0.0.1/"}).status, 200);

    std::vector<RouteEntry> routes = {http_route("a.local", site_a.port()), http_route("b.local", site_b.port())};
    auto applied = router.apply(routes);
    ASSERT_TRUE(applied) << applied.error().message();
    const std::uint32_t new_master = proxy_pid();
    EXPECT_NE(new_master, old_master);
    EXPECT_FALSE(platform::process_alive(old_master));
    EXPECT_EQ(curl({"-H", "Host: b.local", "http://127.0.0.1/"}).body, "site b\nHost: b.local\nX-Forwarded-Proto: http\n");
    // The old master, on its way out, deletes the pid file it wrote: it must have been gone before
    // the new one was recorded.
    EXPECT_EQ(router_pid(), new_master);
}

TEST_F(Controller, AnOldMasterThatDoesNotQuitIsEnded) {
    FENNOX_IN_PRIVATE_NETWORK();
    Backend site_a("site a");
    std::vector<RouteEntry> routes = {http_route("a.local", site_a.port())};
    ASSERT_TRUE(other_run(routes).status.success());
    const std::uint32_t old_master = proxy_pid();
    ASSERT_EQ(::kill(static_cast<pid_t>(old_master), SIGSTOP), 0);

    {
        auto guard = init_logging(dir_ / "log");
        ASSERT_TRUE(guard);
        Router router(exe_, prefix_);
        auto applied = router.apply(routes);
        ASSERT_TRUE(applied) << applied.error().message();
        EXPECT_FALSE(platform::process_alive(old_master));
        EXPECT_NE(proxy_pid(), old_master);
        EXPECT_EQ(curl({"-H", "Host: a.local", "http://127.0.0.1/"}).status, 200);
    }
    std::string log;
    for (const auto& entry : fs::directory_iterator(dir_ / "log")) log += slurp(entry.path());
    const std::string warning = "front proxy did not release 80/443; signalling its process group";
    ASSERT_NE(log.find(warning), std::string::npos) << log;
    EXPECT_EQ(log.find(warning), log.rfind(warning));
    EXPECT_NE(log.find(std::to_string(old_master)), std::string::npos);
}

TEST_F(Controller, APidFileNamingAnotherProgramEndsNothing) {
    FENNOX_IN_PRIVATE_NETWORK();
    fs::create_directories(prefix_ / "logs");
    platform::SpawnOptions sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.args = {"60"};
    sleeper.cwd = prefix_;
    sleeper.new_session = true;
    auto other = platform::spawn(sleeper);
    ASSERT_TRUE(other);
    spit(prefix_ / "logs" / "nginx.pid", std::to_string(other->pid()) + "\n");

    Backend site_a("site a");
    Router router(exe_, prefix_);
    std::vector<RouteEntry> routes = {http_route("a.local", site_a.port())};
    auto applied = router.apply(routes);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_TRUE(platform::process_alive(other->pid()));
    EXPECT_NE(proxy_pid(), other->pid());
}

// Port 80 is needed for any route, 443 only once a route is served over TLS.
TEST_F(Controller, PortsHeldByAnotherSocketAreOccupiedWhenNeeded) {
    FENNOX_IN_PRIVATE_NETWORK();
    const TestCa ca = ca_of_s_local();
    Backend site_a("site a");
    const std::vector<RouteEntry> http_only = {http_route("a.local", site_a.port())};
    const std::vector<RouteEntry> with_tls = {http_route("a.local", site_a.port()),
                                              https_route("s.local", site_a.port(), ca)};
    struct Case {
        std::uint16_t port;
        const std::vector<RouteEntry>& routes;
    };
    for (const Case& c : {Case{80, http_only}, Case{80, with_tls}, Case{443, with_tls}}) {
        SCOPED_TRACE(std::to_string(c.port) + " with " + std::to_string(c.routes.size()) + " routes");
        Router router(exe_, prefix_);
        test_support::LoopbackListener squatter(c.port);
        ASSERT_TRUE(squatter.ok());
        auto applied = router.apply(c.routes);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error(), RouterError::ports_occupied());
        EXPECT_EQ(applied.error().message(), "ports 80/443 occupied");
        EXPECT_TRUE(router.ports_busy());
        EXPECT_EQ(router_pid(), std::nullopt);
    }
    Router router(exe_, prefix_);
    test_support::LoopbackListener squatter(443);
    ASSERT_TRUE(squatter.ok());
    auto applied = router.apply(http_only);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_FALSE(router.ports_busy());
    EXPECT_EQ(curl({"-H", "Host: a.local", "http://127.0.0.1/"}).status, 200);
}

// Another program on 443 and a change of plain HTTP routes: the running front proxy is replaced,
// since the new one needs no 443. Once a route needs TLS, the change is refused before the running
// front proxy is touched, and it goes on serving.
TEST_F(Controller, AFrontProxyIsNotStoppedForAPortItDoesNotNeed) {
    FENNOX_IN_PRIVATE_NETWORK();
    const TestCa ca = ca_of_s_local();
    Backend site_a("site a");
    Backend site_b("site b");
    test_support::LoopbackListener squatter(443);
    ASSERT_TRUE(squatter.ok());
    ASSERT_TRUE(other_run({http_route("a.local", site_a.port())}).status.success());
    const std::uint32_t first = proxy_pid();
    ASSERT_TRUE(platform::process_alive(first));

    Router router(exe_, prefix_);
    std::vector<RouteEntry> routes = {http_route("a.local", site_a.port()), http_route("b.local", site_b.port())};
    auto applied = router.apply(routes);
    ASSERT_TRUE(applied) << applied.error().message();
    const std::uint32_t second = proxy_pid();
    EXPECT_NE(second, first);
    EXPECT_EQ(curl({"-H", "Host: b.local", "http://127.0.0.1/"}).status, 200);
    router.detach();

    Router next_run(exe_, prefix_);
    routes.push_back(https_route("s.local", site_b.port(), ca));
    auto refused = next_run.apply(routes);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RouterError::ports_occupied());
    EXPECT_TRUE(platform::process_alive(second));
    EXPECT_EQ(router_pid(), second);
    EXPECT_EQ(curl({"-H", "Host: b.local", "http://127.0.0.1/"}).status, 200);
}

// A front proxy that holds 443 itself is no other program on it.
TEST_F(Controller, ThePortsTheOldFrontProxyHoldsCountAsFree) {
    FENNOX_IN_PRIVATE_NETWORK();
    const TestCa ca = ca_of_s_local();
    Backend site_a("site a");
    std::vector<RouteEntry> routes = {https_route("s.local", site_a.port(), ca)};
    ASSERT_TRUE(other_run(routes).status.success());
    const std::uint32_t old_master = proxy_pid();

    Router router(exe_, prefix_);
    routes.push_back(http_route("a.local", site_a.port()));
    auto applied = router.apply(routes);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_FALSE(platform::process_alive(old_master));
    EXPECT_EQ(curl({"-H", "Host: a.local", "http://127.0.0.1/"}).status, 200);
}

// The master killed outright: its worker goes on serving the old configuration on port 80, and the
// pid file names no one (or is gone, deleted by a run that found its master dead). The next run
// ends what is left of that front proxy, found by program, user and router folder, and starts
// afresh; a front proxy of another data folder (the same cached nginx, another router folder) is
// left alone.
TEST_F(Controller, TheWorkersOfAKilledMasterAreEndedAndReplaced) {
    FENNOX_IN_PRIVATE_NETWORK();
    const fs::path other_prefix = dir_ / "other" / "run" / "router";
    fs::create_directories(other_prefix / "conf");
    fs::create_directories(other_prefix / "logs");
    spit(other_prefix / "conf" / "other.conf",
         "daemon off; error_log logs/error.log; pid logs/nginx.pid; events {}\n"
         "http { access_log off; client_body_temp_path logs; proxy_temp_path logs; fastcgi_temp_path logs;\n"
         "uwsgi_temp_path logs; scgi_temp_path logs; server { listen 127.0.0.1:8089; return 200 other; } }\n");
    platform::SpawnOptions other_data_folder;
    other_data_folder.program = exe_;
    other_data_folder.args = {"-p", other_prefix.string(), "-c", (other_prefix / "conf" / "other.conf").string()};
    other_data_folder.cwd = other_prefix;
    other_data_folder.new_session = true;
    auto other = platform::spawn(other_data_folder);
    ASSERT_TRUE(other);

    Backend site_a("site a");
    Backend site_b("site b");
    for (bool pid_file_kept : {true, false}) {
        SCOPED_TRACE(pid_file_kept ? "pid file kept" : "pid file gone");
        ASSERT_TRUE(other_run({http_route("a.local", site_a.port())}).status.success());
        const std::uint32_t master = proxy_pid();
        std::vector<std::uint32_t> workers = platform::process_group_members(master);
        std::erase(workers, master);
        ASSERT_FALSE(workers.empty());
        ASSERT_EQ(::kill(static_cast<pid_t>(master), SIGKILL), 0);
        for (int i = 0; i < 100 && platform::process_alive(master); ++i) std::this_thread::sleep_for(20ms);
        if (!pid_file_kept) fs::remove(prefix_ / "logs" / "nginx.pid");
        // The orphaned worker still serves the old routes only.
        EXPECT_EQ(curl({"-H", "Host: a.local", "http://127.0.0.1/"}).status, 200);
        EXPECT_EQ(curl({"-H", "Host: b.local", "http://127.0.0.1/"}).status, 503);

        Router router(exe_, prefix_);
        std::vector<RouteEntry> routes = {http_route("a.local", site_a.port()), http_route("b.local", site_b.port())};
        auto applied = router.apply(routes);
        ASSERT_TRUE(applied) << applied.error().message();
        for (std::uint32_t worker : workers) EXPECT_FALSE(platform::process_alive(worker)) << worker;
        EXPECT_EQ(curl({"-H", "Host: b.local", "http://127.0.0.1/"}).body, "site b\nHost: b.local\nX-Forwarded-Proto: http\n");
        router.detach();
        Router(exe_, prefix_).stop_front_proxy();
    }
    EXPECT_TRUE(platform::process_alive(other->pid()));
    EXPECT_EQ(curl({"http://127.0.0.1:8089/"}).body, "other");
}

TEST_F(Controller, WithoutTheCapabilityAnOrdinaryUserNeedsPermission) {
    FENNOX_IN_PRIVATE_NETWORK();
    // Everything the user needs to reach: the test folder, the tool, the router folder.
    fs::permissions(dir_.path(), fs::perms(0755));
    const fs::path tool = dir_ / "router_tool";
    fs::copy_file(tool_, tool);
    fs::create_directories(prefix_);
    for (fs::path p = prefix_; p != dir_.path(); p = p.parent_path()) fs::permissions(p, fs::perms(0755));
    ASSERT_EQ(::chown(prefix_.c_str(), 65534, 65534), 0);

    Backend site_a("site a");
    const std::string nobody = "65534";
    tool_ = tool;
    auto result = other_run({http_route("a.local", site_a.port())},
                            {"setpriv", "--reuid=" + nobody, "--regid=" + nobody, "--clear-groups", "--inh-caps=-all"});
    EXPECT_NE(result.out.find("error NeedsPermission: binding ports 80/443 needs permission the bundled nginx does "
                              "not have"),
              std::string::npos)
        << result.out << result.err;
    EXPECT_EQ(probe_bind(80), PortProbe::Free);
}

// The run that applies routes next takes over the front proxy an earlier run left, whether its
// processes can be looked into (root's) or not (an ordinary user's nginx granted the port
// capability, as `fennox fix-access` leaves it: the kernel hides its program, working folder and
// descriptors even from that user). The new routes are served, the new front proxy counts as
// ours, and a stop ends it.
TEST_F(Controller, TheNextRunTakesOverTheFrontProxy) {
    FENNOX_IN_PRIVATE_NETWORK();
    Backend site_a("site a");
    Backend site_b("site b");
    for (bool capable : {false, true}) {
        SCOPED_TRACE(capable ? "an ordinary user's capable nginx" : "root's nginx");
        prefix_ = dir_ / (capable ? "capable" : "root") / "run" / "router";
        const std::vector<std::string> as_user = capable ? as_capable_nobody() : std::vector<std::string>{};
        auto first = other_run({http_route("a.local", site_a.port())}, as_user);
        ASSERT_TRUE(first.status.success()) << first.out << first.err;
        const std::uint32_t first_master = proxy_pid();
        EXPECT_EQ(holds(as_user), "holds 1\n") << "right after the first run";

        auto second = other_run({http_route("a.local", site_a.port()), http_route("b.local", site_b.port())}, as_user);
        ASSERT_TRUE(second.status.success()) << second.out << second.err;
        EXPECT_THAT(http_until("b.local", "site b").body, ::testing::HasSubstr("site b"));
        EXPECT_THAT(http_until("a.local", "site a").body, ::testing::HasSubstr("site a"));
        EXPECT_FALSE(platform::process_alive(first_master));
        EXPECT_NE(proxy_pid(), first_master);
        EXPECT_TRUE(platform::process_alive(proxy_pid()));
        EXPECT_EQ(holds(as_user), "holds 1\n") << "after the second run";

        auto argv = as_user;
        argv.insert(argv.end(), {tool_.string(), "stop", "--nginx", exe_.string(), "--prefix", prefix_.string()});
        ASSERT_TRUE(run(argv).status.success());
        EXPECT_EQ(probe_bind(80), PortProbe::Free);
        EXPECT_EQ(holds(as_user), "holds 0\n") << "after the stop";
    }
}

// An ordinary user cannot bind below 1024 without the capability, so a refused test bind says
// nothing about the port: another account's listener must count as occupying it all the same.
// With no front proxy of ours, the run starts none and says so, rather than taking the other
// listener's answer for its nginx; with one, a port it would newly need is refused before the
// running front proxy is touched.
TEST_F(Controller, AnotherAccountsListenerOccupiesThePortForAnOrdinaryUser) {
    FENNOX_IN_PRIVATE_NETWORK();
    const TestCa ca = ca_of_s_local();
    run({"chmod", "-R", "a+rX", ca.dir.string()});
    Backend site_a("site a");
    const std::vector<std::string> as_user = as_capable_nobody();
    const std::vector<RouteEntry> http_only = {http_route("a.local", site_a.port())};
    const std::vector<RouteEntry> with_tls = {http_route("a.local", site_a.port()),
                                              https_route("s.local", site_a.port(), ca)};
    struct Case {
        std::uint16_t port;
        const std::vector<RouteEntry>& routes;
        bool proxy_runs;
    };
    for (const Case& c : {Case{80, http_only, false}, Case{443, with_tls, true}}) {
        SCOPED_TRACE(std::to_string(c.port) + (c.proxy_runs ? " beside our front proxy" : ""));
        if (c.proxy_runs) {
            ASSERT_TRUE(other_run(http_only, as_user).status.success());
        }
        const std::optional<std::uint32_t> running = router_pid();
        test_support::LoopbackListener squatter(c.port);
        ASSERT_TRUE(squatter.ok());
        auto refused = other_run(c.routes, as_user);
        EXPECT_THAT(refused.out, ::testing::HasSubstr("error PortsOccupied: ports 80/443 occupied"))
            << refused.out << refused.err;
        EXPECT_EQ(router_pid(), running);
        if (c.proxy_runs) {
            EXPECT_TRUE(platform::process_alive(*running));
            EXPECT_EQ(curl({"-H", "Host: a.local", "http://127.0.0.1/"}).status, 200);
        }
    }
}

TEST_F(Controller, AnEmptyRouteListLeavesNothingRunning) {
    FENNOX_IN_PRIVATE_NETWORK();
    Backend site_a("site a");
    ASSERT_TRUE(other_run({http_route("a.local", site_a.port())}).status.success());
    const std::uint32_t old_master = proxy_pid();
    ASSERT_TRUE(platform::process_alive(old_master));

    Router router(exe_, prefix_);
    auto applied = router.apply({});
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_FALSE(platform::process_alive(old_master));
    EXPECT_FALSE(fs::exists(prefix_ / "logs" / "nginx.pid"));
    EXPECT_EQ(probe_bind(80), PortProbe::Free);
}

TEST_F(Controller, OnlyADetachedProxyOutlivesItsRouter) {
    FENNOX_IN_PRIVATE_NETWORK();
    Backend site_a("site a");
    std::vector<RouteEntry> routes = {http_route("a.local", site_a.port())};
    std::uint32_t held = 0;
    {
        Router router(exe_, prefix_);
        ASSERT_TRUE(router.apply(routes));
        held = proxy_pid();
    }
    EXPECT_FALSE(platform::process_alive(held));
    EXPECT_EQ(probe_bind(80), PortProbe::Free);

    std::uint32_t detached = 0;
    {
        Router router(exe_, prefix_);
        ASSERT_TRUE(router.apply(routes));
        detached = proxy_pid();
        router.detach();
    }
    EXPECT_TRUE(platform::process_alive(detached));
    EXPECT_EQ(router_pid(), detached);
    EXPECT_EQ(curl({"-H", "Host: a.local", "http://127.0.0.1/"}).status, 200);
}

TEST_F(Controller, AProxyOfAnotherCachedVersionIsTakenOver) {
    FENNOX_IN_PRIVATE_NETWORK();
    // Started while the configured nginx was another version of the runtime cache.
    const fs::path configured = exe_;
    exe_ = install_nginx(dir_.path(), "1.30.3");
    Backend site_a("site a");
    std::vector<RouteEntry> routes = {http_route("a.local", site_a.port())};
    ASSERT_TRUE(other_run(routes).status.success());
    const std::uint32_t old_master = proxy_pid();

    Router router(configured, prefix_);
    auto applied = router.apply(routes);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_FALSE(platform::process_alive(old_master));
    EXPECT_NE(proxy_pid(), old_master);
}

// An nginx that leaves lines in its error log and ends (or hangs) at start-up; it passes "-t" and
// reports Debian's version.
class EarlyExit : public Controller {
protected:
    // `first` runs (as shell commands) before the fake ends or hangs.
    fs::path fake_nginx(const std::string& log, bool hang = false, const std::string& first = "") {
        const fs::path folder = dir_ / ("fake-" + std::to_string(++fakes_));
        spit(folder / "log.txt", log);
        const fs::path exe = folder / "nginx";
        spit(exe, R"(#!/bin/sh
case " $* " in
  *" -v "*) echo 'nginx version: nginx/1.22.1' >&2; exit 0 ;;
  *" -t "*) exit 0 ;;
esac
mkdir -p logs && cat "$(dirname "$0")/log.txt" >> logs/error.log
)" + first + std::string(hang ? "exec sleep 60\n" : "exit 1\n"));
        fs::permissions(exe, fs::perms(0755));
        return exe;
    }
    int fakes_ = 0;
};

TEST_F(EarlyExit, TheErrorLogTailDecides) {
    FENNOX_IN_PRIVATE_NETWORK();
    const std::string denied = "[emerg] bind() to 127.0.0.1:80 failed (13: Permission denied)\n";
    const std::string in_use = "[emerg] bind() to 127.0.0.1:80 failed (98: Address already in use)\n";
    struct Case {
        std::string log;
        RouterError error;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"1\n2\n" + denied + "4\n5\n6\n", RouterError::needs_permission()},
             {"1\n2\n3\n" + in_use, RouterError::start_failed("1; 2; 3; " + in_use.substr(0, in_use.size() - 1))},
             // Seen only among the last four lines.
             {denied + "2\n3\n4\n5\n", RouterError::start_failed("2; 3; 4; 5")},
             {"", RouterError::start_failed("nginx exited during startup")},
         }) {
        SCOPED_TRACE(c.log);
        Router router(fake_nginx(c.log), dir_ / ("router-" + std::to_string(fakes_)));
        std::vector<RouteEntry> routes = {http_route("a.local", 8081)};
        auto applied = router.apply(routes);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error(), c.error) << applied.error().message();
    }
}

// Another program starts listening on port 80 after the port was found free, so nginx cannot bind
// it: that program's answer is not taken for the new front proxy's.
TEST_F(EarlyExit, AnotherListenerAnsweringIsNoStart) {
    FENNOX_IN_PRIVATE_NETWORK();
    const std::string listen_on_80 =
        "perl -MIO::Socket::INET -e 'my $s = IO::Socket::INET->new(LocalAddr => \"127.0.0.1:80\", Listen => 8, "
        "ReuseAddr => 1) or die; while (my $c = $s->accept) { close $c }' &\nsleep 1\n";
    Router router(fake_nginx("", false, listen_on_80), prefix_);
    std::vector<RouteEntry> routes = {http_route("a.local", 8081)};
    auto applied = router.apply(routes);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), RouterError::start_failed("nginx exited during startup"));
    EXPECT_EQ(router_pid(), std::nullopt);
    EXPECT_EQ(probe_bind(80), PortProbe::Busy) << "the other program listened";
}

TEST_F(EarlyExit, ANginxThatNeverAcceptsIsEndedAfterTenSeconds) {
    FENNOX_IN_PRIVATE_NETWORK();
    // The port watched is 443 once a route is served over TLS.
    const fs::path cert = dir_ / "cert.pem";
    spit(cert, "x");
    struct Case {
        RouteEntry route;
        const char* port;
    };
    for (const Case& c : std::initializer_list<Case>{
             {http_route("a.local", 8081), "80"},
             {RouteEntry{"a.local", "127.0.0.1", cert, cert, 8081, true}, "443"},
             {RouteEntry{"a.local", "127.0.0.1", cert, dir_ / "missing.pem", 8081, true}, "80"},
         }) {
        SCOPED_TRACE(c.port);
        Router router(fake_nginx("", true), prefix_);
        auto applied = router.apply(std::span(&c.route, 1));
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error(),
                  RouterError::start_failed(std::string("nginx did not start accepting on ") + c.port + " in time. "));
        EXPECT_EQ(router_pid(), std::nullopt);
    }
}

TEST_F(Controller, ARefusedConfigurationStartsNothing) {
    FENNOX_IN_PRIVATE_NETWORK();
    Router router(exe_, prefix_);
    std::vector<RouteEntry> routes = {broken_tls_route("a.local")};
    auto applied = router.apply(routes);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind(), RouterError::Kind::ConfigGeneration);
    EXPECT_NE(applied.error().message().find("cannot load certificate"), std::string::npos)
        << applied.error().message();
    EXPECT_EQ(router_pid(), std::nullopt);
    EXPECT_EQ(probe_bind(80), PortProbe::Free);
    EXPECT_EQ(probe_bind(443), PortProbe::Free);
}

}  // namespace
}  // namespace fennox::router
