// The access report, each case in a private network namespace (for ports 80 and 443) whose mount
// namespace gives the process its own /etc/hosts and name service settings.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <ostream>

#include "access/access_report.hpp"
#include "access/hosts_owner.hpp"
#include "access/link_advice.hpp"
#include "access/port_grant.hpp"
#include "platform/spawn.hpp"
#include "router/router.hpp"
#include "router/router_conf.hpp"
#include "router/tests/backend.hpp"
#include "router/tests/fixture.hpp"
#include "router/tests/private_network.hpp"
#include "support.hpp"
#include "world.hpp"

namespace fs = std::filesystem;
using fennox::router::testing::Backend;
using fennox::router::testing::closed_port;

namespace fennox::access {
void PrintTo(const AccessReport& r, std::ostream* out) {
    *out << "{domain " << r.domain << ", problems [";
    for (const auto& p : r.problems) *out << '"' << p << "\" ";
    *out << "], started " << r.started << ", hosts_entry " << r.hosts_entry << ", resolves " << r.resolves
         << ", front_proxy " << r.front_proxy << ", site_backend " << r.site_backend << ", proxy_needs_permission "
         << r.proxy_needs_permission << ", reachable " << r.reachable << "}";
}
}  // namespace fennox::access

namespace fennox::access::test {
namespace {

const std::string kBegin = "# BEGIN fennox managed block\n";
const std::string kEnd = "# END fennox managed block\n";

// Without CAP_NET_BIND_SERVICE in this thread's effective set while it lives: a bind of port 80 or
// 443 is refused for lack of permission, as for an ordinary user.
class NoLowPorts {
public:
    NoLowPorts() { set(CAP_CLEAR); }
    ~NoLowPorts() { set(CAP_SET); }

private:
    static void set(cap_flag_value_t value) {
        cap_t caps = cap_get_proc();
        cap_value_t which = CAP_NET_BIND_SERVICE;
        ASSERT_EQ(cap_set_flag(caps, CAP_EFFECTIVE, 1, &which, value), 0);
        ASSERT_EQ(cap_set_proc(caps), 0);
        cap_free(caps);
    }
};

Site site_of(const std::string& name, const std::string& domain, std::uint16_t http_port, bool https,
             SiteStatus status) {
    Site site;
    site.id = 3;
    site.name = name;
    site.domain = domain;
    site.http_port = http_port;
    site.https = https;
    site.status = status;
    return site;
}

AccessReport report_of(std::string domain, std::vector<std::string> problems, bool started, bool hosts_entry,
                       bool resolves, bool front_proxy, bool site_backend, bool needs_permission, bool reachable) {
    return AccessReport{std::move(domain), std::move(problems), started,          hosts_entry, resolves,
                        front_proxy,       site_backend,        needs_permission, reachable};
}

class AccessReportTest : public AccessTest {
protected:
    // The front proxy (Debian's nginx placed in a runtime cache) serving one plain route per
    // domain to the port, held until the test ends.
    void serve(const std::vector<std::string>& domains, std::uint16_t port) {
        routes_.clear();
        for (const auto& domain : domains) routes_.push_back(router::testing::http_route(domain, port));
        start_proxy();
    }
    // A new front proxy for routes_: one that has accepted serves them (a reload would take effect
    // only once its new workers run).
    void start_proxy() {
        proxy_.reset();
        if (nginx_.empty()) nginx_ = router::testing::install_nginx(dir / "data");
        proxy_.emplace(nginx_, dir / "data" / "run" / "router");
        auto applied = proxy_->apply(routes_);
        ASSERT_TRUE(applied) << applied.error().message();
    }

    // The report, with this test's front proxy as the user's own (its nginx, installed on first use,
    // and its folder). Each report names the site's own port; the rest is compared whole.
    AccessReport report(const Site& site, ReportFor reader = ReportFor::Access) {
        if (nginx_.empty()) nginx_ = router::testing::install_nginx(dir / "data");
        const router::Router own(nginx_, dir / "data" / "run" / "router");
        AccessReport made = access_report(paths, site, own, reader);
        EXPECT_EQ(made.backend_port, site.http_port);
        made.backend_port = 0;
        return made;
    }

    TempDir dir;
    Paths paths = paths_below(dir / "world");
    // The hosts check reads the system file, as it does when the variable is not set.
    ScopedEnv hosts_variable{"FENNOX_HOSTS_PATH", std::nullopt};
    fs::path nginx_;
    std::vector<router::RouteEntry> routes_;
    std::optional<router::Router> proxy_;
};

TEST_F(AccessReportTest, AStoppedSiteIsOnlyToldToStart) {
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), "127.0.0.1 localhost\n");
    Backend backend("blog");
    serve({"blog.local"}, backend.port());
    EXPECT_EQ(report(site_of("blog", "blog.local", backend.port(), false, SiteStatus::Stopped)),
              report_of("blog.local",
                        {"blog.local is not in the hosts file, so the browser cannot resolve it",
                         "blog is not started \u2014 run \u201cfennox start blog\u201d"},
                        false, false, false, true, true, false, false));
    // Starting is not started.
    SystemFiles entry(dir.path(), kBegin + "127.0.0.1 blog.local # site:3\n" + kEnd);
    EXPECT_EQ(report(site_of("blog", "blog.local", backend.port(), false, SiteStatus::Starting)),
              report_of("blog.local", {"blog is not started \u2014 run \u201cfennox start blog\u201d"}, false, true, true, true, true, false,
                        false));
}

TEST_F(AccessReportTest, ASiteReachableWithoutAHostsEntryHasNoProblems) {
    FENNOX_IN_PRIVATE_NETWORK();
    // Resolved by a line of the hosts file outside the managed block.
    SystemFiles files(dir.path(), "127.0.0.1 localhost\n127.0.0.1 blog.local\n");
    Backend backend("blog");
    serve({"blog.local"}, backend.port());
    EXPECT_EQ(report(site_of("blog", "blog.local", backend.port(), false, SiteStatus::Running)),
              report_of("blog.local", {}, true, false, true, true, true, false, true));
}

TEST_F(AccessReportTest, TheFrontProxyLineNamesThePortOfTheSitesScheme) {
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), kBegin + "127.0.0.1 blog.local # site:3\n" + kEnd);
    Backend backend("blog");
    {
        serve({"blog.local"}, backend.port());  // plain HTTP is served, HTTPS is not
        EXPECT_EQ(report(site_of("blog", "blog.local", backend.port(), true, SiteStatus::Running)),
                  report_of("blog.local", {"the front proxy is not serving on 443"}, true, true, true, false, true,
                            false, false));
        proxy_.reset();
    }
    EXPECT_EQ(report(site_of("blog", "blog.local", backend.port(), false, SiteStatus::Running)),
              report_of("blog.local", {"the front proxy is not serving on 80"}, true, true, true, false, true, false,
                        false));
}

// The report after fix-access itself names no command: the repair's own warnings say what to run.
TEST_F(AccessReportTest, APortRefusedForPermissionPointsToFixSiteAccess) {
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), kBegin + "127.0.0.1 blog.local # site:3\n" + kEnd);
    Backend backend("blog");
    nginx_ = router::testing::install_nginx(dir / "data");
    NoLowPorts refused;
    for (bool https : {false, true}) {
        const std::string port = https ? "443" : "80";
        const Site blog = site_of("blog", "blog.local", backend.port(), https, SiteStatus::Running);
        EXPECT_EQ(report(blog),
                  report_of("blog.local",
                            {"the front proxy is not serving on " + port + " \u2014 " + port_grant_advice("blog", nginx_)},
                            true, true, true, false, true, true, false));
        EXPECT_EQ(report(blog, ReportFor::Repair),
                  report_of("blog.local", {"the front proxy is not serving on " + port}, true, true, true, false, true,
                            true, false));
    }
}

// An administrator granted the front proxy's nginx the port capability by hand (the line the advice
// printed): binding 80/443 is still refused to the user, but no longer to the front proxy, so the
// report no longer asks for the grant, and `access` may bring the front proxy up. Where the kernel
// ignores the grant (fennox runs with no_new_privs, as a systemd NoNewPrivileges service or some
// sandboxes do, and the front proxy it starts inherits it), the report asks for what the front proxy
// lacks, as without the grant, and so `access` ends no running front proxy for one that cannot bind.
TEST_F(AccessReportTest, APortGrantOfTheFrontProxysNginxIsNoLongerAskedFor) {
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), kBegin + "127.0.0.1 blog.local # site:3\n" + kEnd);
    Backend backend("blog");
    nginx_ = router::testing::install_nginx(dir / "data");
    cap_t grant = cap_from_text("cap_net_bind_service=ep");
    ASSERT_EQ(cap_set_file(nginx_.c_str(), grant), 0);
    cap_free(grant);
    NoLowPorts refused;
    const Site blog = site_of("blog", "blog.local", backend.port(), false, SiteStatus::Running);
    EXPECT_EQ(report(blog), report_of("blog.local", {"the front proxy is not serving on 80"}, true, true, true, false,
                                      true, false, false));

    // In a child process, as no_new_privs stays for good.
    const AccessReport ignored =
        report_of("blog.local", {"the front proxy is not serving on 80 \u2014 " + port_grant_advice("blog", nginx_)},
                  true, true, true, false, true, true, false);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(2);
        ::_exit(report(blog) == ignored ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "under no_new_privs the report took the grant for one that counts";

    // The granted nginx binds port 80 for the user.
    serve({"blog.local"}, backend.port());
    EXPECT_EQ(report(blog), report_of("blog.local", {}, true, true, true, true, true, false, true));
}

// Beside a link to the site (login, Adminer): a name that resolves is not yet a link that opens; while
// the front proxy does not serve the site the warning says why, and what makes it bind its ports.
TEST_F(AccessReportTest, ALinkWhoseNameResolvesSaysWhyTheFrontProxyDoesNotServeIt) {
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), "127.0.0.1 localhost\n127.0.0.1 blog.local\n");
    Backend backend("blog");
    nginx_ = router::testing::install_nginx(dir / "data");
    const router::Router own(nginx_, dir / "data" / "run" / "router");
    const Site blog = site_of("blog", "blog.local", backend.port(), false, SiteStatus::Running);
    {
        NoLowPorts refused;
        EXPECT_EQ(link_warning(paths, blog, own), "this link cannot open yet: the front proxy is not serving on 80 \u2014 " +
                                                      port_grant_advice("blog", nginx_));
    }
    EXPECT_EQ(link_warning(paths, blog, own), "this link cannot open yet: the front proxy is not serving on 80");
    serve({"blog.local"}, backend.port());
    EXPECT_EQ(link_warning(paths, blog, own), std::nullopt);
}

// Only a line of the site is its hosts entry. A name that another account's line holds is that account's: the
// report and the warning beside a link say whose it is and what the user can do, and the site is not reachable at
// it even where this user's own front proxy answers for it. Another site's line of no other account is said as
// such, and is no hindrance once the site answers at its name.
TEST_F(AccessReportTest, ANameThatAnotherAccountsLineHoldsIsNotTheSites) {
    FENNOX_IN_PRIVATE_NETWORK();
    fs::create_directories(paths.data_dir);
    const auto owner = ensure_hosts_owner(paths.data_dir);
    ASSERT_TRUE(owner) << owner.error();
    Backend backend("dup");
    serve({"dup.local"}, backend.port());
    const router::Router own(nginx_, dir / "data" / "run" / "router");
    const Site dup = site_of("dup", "dup.local", backend.port(), false, SiteStatus::Running);
    const std::string them = std::to_string(::getuid() + 1);
    const std::string me = std::to_string(::getuid());
    const std::string other_folder = "3@fedcba9876543210";
    const std::string taken = "another account's hosts line (uid " + them +
                              ") holds dup.local, so the name leads to that account's site \u2014 \u201cfennox domain "
                              "dup <DOMAIN>\u201d gives dup a name of its own";
    {
        SystemFiles files(dir.path(),
                          kBegin + "127.0.0.1 dup.local # site:" + other_folder + " uid:" + them + "\n" + kEnd);
        EXPECT_EQ(report(dup), report_of("dup.local", {taken}, true, false, true, true, true, false, false));
        EXPECT_EQ(link_warning(paths, dup, own), taken);
        // Under the site's own key the line is the site's, whoever wrote it: an administrator may have run the
        // line printed for it.
        SystemFiles by_hand(dir.path(),
                            kBegin + "127.0.0.1 dup.local # site:3@" + *owner + " uid:" + them + "\n" + kEnd);
        EXPECT_EQ(report(dup), report_of("dup.local", {}, true, true, true, true, true, false, true));
    }
    {
        // Another data folder of this account: not the site's entry, yet the site answers at its name.
        SystemFiles files(dir.path(),
                          kBegin + "127.0.0.1 dup.local # site:" + other_folder + " uid:" + me + "\n" + kEnd);
        EXPECT_EQ(report(dup), report_of("dup.local", {}, true, false, true, true, true, false, true));
        EXPECT_EQ(link_warning(paths, dup, own), std::nullopt);
        Site stopped = dup;
        stopped.status = SiteStatus::Stopped;
        EXPECT_EQ(report(stopped),
                  report_of("dup.local",
                            {"dup.local is in the hosts file, but by another site's line (site:" + other_folder +
                                 "), not by one of dup",
                             "dup is not started \u2014 run \u201cfennox start dup\u201d"},
                            false, false, true, true, true, false, false));
    }
    {
        // The site's own line comes first; another account's beside it changes nothing.
        SystemFiles files(dir.path(), kBegin + "127.0.0.1 dup.local # site:3@" + *owner + " uid:" + me +
                                          "\n127.0.0.1 dup.local # site:" + other_folder + " uid:" + them + "\n" +
                                          kEnd);
        EXPECT_EQ(report(dup), report_of("dup.local", {}, true, true, true, true, true, false, true));
        EXPECT_EQ(link_warning(paths, dup, own), std::nullopt);
    }
}

// As root, FENNOX_HOSTS_PATH is the file fennox checks and its helper writes; the system's resolver
// never reads it, and the report says so rather than to wait.
TEST_F(AccessReportTest, AnEntryInTheVariablesFileIsNamedAsNotTheSystemsHostsFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "the variable is fennox's hosts file only for root";
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), "127.0.0.1 localhost\n");
    const fs::path hosts = dir / "test-hosts";
    write_text(hosts, kBegin + "127.0.0.1 blog.local # site:3\n" + kEnd);
    ScopedEnv variable("FENNOX_HOSTS_PATH", hosts.string());
    ScopedEnv no_sudo("SUDO_UID", std::nullopt);
    ScopedEnv no_pkexec("PKEXEC_UID", std::nullopt);
    Backend backend("blog");
    serve({"blog.local"}, backend.port());
    EXPECT_EQ(report(site_of("blog", "blog.local", backend.port(), false, SiteStatus::Running)),
              report_of("blog.local",
                        {"blog.local is in " + hosts.string() +
                         ", which is not the system's hosts file (/etc/hosts), so the system resolver never reads it"},
                        true, true, false, true, true, false, false));
}

TEST_F(AccessReportTest, ABackendThatDoesNotAnswerIsTheSiteNotRunning) {
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), kBegin + "127.0.0.1 blog.local # site:3\n" + kEnd);
    const std::uint16_t down = closed_port();
    serve({"blog.local"}, down);
    EXPECT_EQ(report(site_of("blog", "blog.local", down, false, SiteStatus::Running)),
              report_of("blog.local", {"the site itself is not running (start it first)"}, true, true, true, true,
                        false, false, false));
    // Nothing answers at all: both lines, in order.
    SystemFiles nothing(dir.path(), "");
    EXPECT_EQ(report(site_of("blog", "blog.local", down, false, SiteStatus::Running)),
              report_of("blog.local",
                        {"blog.local is not in the hosts file, so the browser cannot resolve it",
                         "the site itself is not running (start it first)"},
                        true, false, false, true, false, false, false));
}

TEST_F(AccessReportTest, AnAddressAsDomainIsTakenWithoutALookup) {
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), kBegin + "10.1.2.3 10.1.2.3 # site:3\n" + kEnd);
    Backend backend("blog");
    serve({"127.0.0.1", "10.1.2.3"}, backend.port());
    EXPECT_EQ(report(site_of("blog", "127.0.0.1", backend.port(), false, SiteStatus::Running)),
              report_of("127.0.0.1", {}, true, false, true, true, true, false, true));
    EXPECT_EQ(report(site_of("blog", "10.1.2.3", backend.port(), false, SiteStatus::Running)),
              report_of("10.1.2.3", {"10.1.2.3 is in the hosts file but the system resolver has not picked it up yet"},
                        true, true, false, true, true, false, false));
}

TEST_F(AccessReportTest, ANameOfOnlyTheIpv6LoopbackResolvesAndALanNameDoesNot) {
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), kBegin + "::1 v6.test # site:3\n10.0.0.5 lan.test # site:3\n" + kEnd);
    Backend backend("blog");
    serve({"v6.test", "lan.test"}, backend.port());
    EXPECT_EQ(report(site_of("v6", "v6.test", backend.port(), false, SiteStatus::Running)),
              report_of("v6.test", {}, true, true, true, true, true, false, true));
    EXPECT_EQ(report(site_of("lan", "lan.test", backend.port(), false, SiteStatus::Running)),
              report_of("lan.test", {"lan.test is in the hosts file but the system resolver has not picked it up yet"},
                        true, true, false, true, true, false, false));
}

TEST_F(AccessReportTest, ASilentNameServerDoesNotHoldTheReport) {
    FENNOX_IN_PRIVATE_NETWORK();
    // A name server that takes every query and never answers; the resolver would wait 30 s for it.
    const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(53);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    SystemFiles files(dir.path(), "127.0.0.1 localhost\n", "hosts: files dns\n",
                      "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    Backend backend("blog");
    serve({"slow.test"}, backend.port());

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(report(site_of("blog", "slow.test", backend.port(), false, SiteStatus::Running)),
              report_of("slow.test", {"slow.test is not in the hosts file, so the browser cannot resolve it"}, true,
                        false, false, true, true, false, false));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ::close(silent);
}

// Something answering on the front proxy's port is not yet the front proxy serving the site: an
// unrelated web server on 80, or our front proxy without a route for the domain, leaves the browser
// at another page. Only an answer from the site's own route counts, over TLS as well.
TEST_F(AccessReportTest, OnlyTheFrontProxysRouteForTheDomainCounts) {
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), kBegin + "127.0.0.1 blog.local # site:3\n" + kEnd);
    Backend backend("blog");
    const Site blog = site_of("blog", "blog.local", backend.port(), false, SiteStatus::Running);
    const AccessReport not_served = report_of("blog.local", {"the front proxy is not serving on 80"}, true, true,
                                              true, false, true, false, false);
    const AccessReport held_by_other =
        report_of("blog.local", {"the front proxy is not serving on 80 \u2014 another program holds port 80"}, true,
                  true, true, false, true, false, false);
    // Another web server (Debian's nginx with a configuration of its own): one that answers with a page
    // of its own, and one that echoes the route header for the domain, as another account's front
    // proxy would; neither may be handed the site's pages or login links.
    const std::vector<std::string> answers = {
        "return 200 other;", "add_header " + std::string(router::route_header_name) + " blog.local always; return 200 other;"};
    for (const std::string& answer : answers) {
        const fs::path other = dir / "other";
        write_text(other / "conf" / "other.conf",
                   "daemon off; error_log logs/error.log; pid logs/nginx.pid; events {}\n"
                   "http { access_log off; client_body_temp_path logs; proxy_temp_path logs; fastcgi_temp_path logs;\n"
                   "uwsgi_temp_path logs; scgi_temp_path logs; server { listen 127.0.0.1:80; " + answer + " } }\n");
        fs::create_directories(other / "logs");
        platform::SpawnOptions options;
        options.program = router::testing::kDebianNginx;
        options.args = {"-p", other.string(), "-c", (other / "conf" / "other.conf").string()};
        options.new_session = true;
        auto server = platform::spawn(options);
        ASSERT_TRUE(server);
        for (int i = 0; i < 100 && !port_answers(80); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(port_answers(80));
        EXPECT_EQ(report(blog), held_by_other) << answer;
        server->signal_group(SIGKILL);
        (void)server->wait();
        for (int i = 0; i < 100 && port_answers(80); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    serve({"shop.local"}, backend.port());  // our front proxy, without a route for blog.local
    EXPECT_EQ(report(blog), not_served);

    serve({"shop.local", "blog.local"}, backend.port());
    EXPECT_EQ(report(blog), report_of("blog.local", {}, true, true, true, true, true, false, true));

    // Over TLS: the route's answer on 443, found by the domain as server name.
    router::testing::TestCa ca = router::testing::make_ca(dir / "ca");
    ca.issue("blog.local");
    routes_ = {router::testing::https_route("blog.local", backend.port(), ca)};
    start_proxy();
    Site secure = blog;
    secure.https = true;
    EXPECT_EQ(report(secure), report_of("blog.local", {}, true, true, true, true, true, false, true));
}

}  // namespace
}  // namespace fennox::access::test
