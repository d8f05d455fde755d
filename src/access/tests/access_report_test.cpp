// The access report, each case in a private network namespace (for ports 80 and 443) whose mount
// namespace gives the process its own /etc/hosts and name service settings.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/capability.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>

#include "access/access_report.hpp"
#include "app/tests/loopback_listener.hpp"
#include "router/tests/backend.hpp"
#include "router/tests/private_network.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using fennox::router::testing::Backend;
using fennox::router::testing::closed_port;
using fennox::test_support::LoopbackListener;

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
    TempDir dir;
    // The hosts check reads the system file, as it does when the variable is not set.
    ScopedEnv hosts_variable{"FENNOX_HOSTS_PATH", std::nullopt};
};

TEST_F(AccessReportTest, AStoppedSiteIsOnlyToldToStart) {
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), "127.0.0.1 localhost\n");
    LoopbackListener proxy(80);
    Backend backend("blog");
    EXPECT_EQ(access_report(site_of("blog", "blog.local", backend.port(), false, SiteStatus::Stopped)),
              report_of("blog.local",
                        {"blog.local is not in the hosts file, so the browser cannot resolve it",
                         "blog is not started \u2014 press Start"},
                        false, false, false, true, true, false, false));
    // Starting is not started.
    SystemFiles entry(dir.path(), kBegin + "127.0.0.1 blog.local # site:3\n" + kEnd);
    EXPECT_EQ(access_report(site_of("blog", "blog.local", backend.port(), false, SiteStatus::Starting)),
              report_of("blog.local", {"blog is not started \u2014 press Start"}, false, true, true, true, true, false,
                        false));
}

TEST_F(AccessReportTest, ASiteReachableWithoutAHostsEntryHasNoProblems) {
    FENNOX_IN_PRIVATE_NETWORK();
    // Resolved by a line of the hosts file outside the managed block.
    SystemFiles files(dir.path(), "127.0.0.1 localhost\n127.0.0.1 blog.local\n");
    LoopbackListener proxy(80);
    Backend backend("blog");
    EXPECT_EQ(access_report(site_of("blog", "blog.local", backend.port(), false, SiteStatus::Running)),
              report_of("blog.local", {}, true, false, true, true, true, false, true));
}

TEST_F(AccessReportTest, TheFrontProxyLineNamesThePortOfTheSitesScheme) {
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), kBegin + "127.0.0.1 blog.local # site:3\n" + kEnd);
    Backend backend("blog");
    {
        LoopbackListener proxy(80);  // plain HTTP is served, HTTPS is not
        EXPECT_EQ(access_report(site_of("blog", "blog.local", backend.port(), true, SiteStatus::Running)),
                  report_of("blog.local", {"the front proxy is not serving on 443"}, true, true, true, false, true,
                            false, false));
    }
    EXPECT_EQ(access_report(site_of("blog", "blog.local", backend.port(), false, SiteStatus::Running)),
              report_of("blog.local", {"the front proxy is not serving on 80"}, true, true, true, false, true, false,
                        false));
}

TEST_F(AccessReportTest, APortRefusedForPermissionPointsToFixSiteAccess) {
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), kBegin + "127.0.0.1 blog.local # site:3\n" + kEnd);
    Backend backend("blog");
    NoLowPorts refused;
    for (bool https : {false, true}) {
        const std::string port = https ? "443" : "80";
        EXPECT_EQ(access_report(site_of("blog", "blog.local", backend.port(), https, SiteStatus::Running)),
                  report_of("blog.local",
                            {"the front proxy is not serving on " + port +
                             " \u2014 \u201cFix site access\u201d will grant it permission to bind 80/443 (asks for "
                             "your password once)"},
                            true, true, true, false, true, true, false));
    }
}

TEST_F(AccessReportTest, ABackendThatDoesNotAnswerIsTheSiteNotRunning) {
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), kBegin + "127.0.0.1 blog.local # site:3\n" + kEnd);
    LoopbackListener proxy(80);
    EXPECT_EQ(access_report(site_of("blog", "blog.local", closed_port(), false, SiteStatus::Running)),
              report_of("blog.local", {"the site itself is not running (start it first)"}, true, true, true, true,
                        false, false, false));
    // Nothing answers at all: both lines, in order.
    SystemFiles nothing(dir.path(), "");
    EXPECT_EQ(access_report(site_of("blog", "blog.local", closed_port(), false, SiteStatus::Running)),
              report_of("blog.local",
                        {"blog.local is not in the hosts file, so the browser cannot resolve it",
                         "the site itself is not running (start it first)"},
                        true, false, false, true, false, false, false));
}

TEST_F(AccessReportTest, AnAddressAsDomainIsTakenWithoutALookup) {
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), kBegin + "10.1.2.3 10.1.2.3 # site:3\n" + kEnd);
    LoopbackListener proxy(80);
    Backend backend("blog");
    EXPECT_EQ(access_report(site_of("blog", "127.0.0.1", backend.port(), false, SiteStatus::Running)),
              report_of("127.0.0.1", {}, true, false, true, true, true, false, true));
    EXPECT_EQ(access_report(site_of("blog", "10.1.2.3", backend.port(), false, SiteStatus::Running)),
              report_of("10.1.2.3", {"10.1.2.3 is in the hosts file but the system resolver has not picked it up yet"},
                        true, true, false, true, true, false, false));
}

TEST_F(AccessReportTest, ANameOfOnlyTheIpv6LoopbackResolvesAndALanNameDoesNot) {
    FENNOX_IN_PRIVATE_NETWORK();
    SystemFiles files(dir.path(), kBegin + "::1 v6.test # site:3\n10.0.0.5 lan.test # site:4\n" + kEnd);
    LoopbackListener proxy(80);
    Backend backend("blog");
    EXPECT_EQ(access_report(site_of("v6", "v6.test", backend.port(), false, SiteStatus::Running)),
              report_of("v6.test", {}, true, true, true, true, true, false, true));
    EXPECT_EQ(access_report(site_of("lan", "lan.test", backend.port(), false, SiteStatus::Running)),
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
    LoopbackListener proxy(80);
    Backend backend("blog");

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(access_report(site_of("blog", "slow.test", backend.port(), false, SiteStatus::Running)),
              report_of("slow.test", {"slow.test is not in the hosts file, so the browser cannot resolve it"}, true,
                        false, false, true, true, false, false));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ::close(silent);
}

}  // namespace
}  // namespace fennox::access::test
