// Site access against a real front proxy (Debian's nginx placed in the runtime cache), each test in a
// private network namespace of its own, on a hosts file of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "access/access_report.hpp"
#include "access/command_display.hpp"
#include "access/front_proxy.hpp"
#include "access/site_access.hpp"
#include "app/tests/loopback_listener.hpp"
#include "router/tests/backend.hpp"
#include "router/tests/fixture.hpp"
#include "router/tests/private_network.hpp"
#include "support.hpp"
#include "world.hpp"

namespace fs = std::filesystem;
using fennox::router::testing::Backend;
using fennox::router::testing::curl;
using fennox::router::testing::run;

namespace fennox::access::test {
namespace {

const std::string kNeedsPermission = "binding ports 80/443 needs permission the bundled nginx does not have";

class SiteAccessTest : public AccessTest {
protected:
    // Run after FENNOX_IN_PRIVATE_NETWORK(): the front proxy's nginx in the runtime cache.
    void prepare() {
        nginx = router::testing::install_nginx(paths.data_dir, config.default_nginx);
        ASSERT_EQ(nginx, nginx_of(paths, config));
        router.emplace(nginx, paths.router_dir());
        scope.emplace(AccessScope{store, *router, paths, config, ca_dir});
        write_text(hosts, "127.0.0.1 localhost\n");
    }

    Site add_site(const std::string& name, std::uint16_t port, bool https = false) {
        auto site = store.insert_site(NewSite{name, name + ".local", (dir / name).string(), "8.3", "nginx", "mariadb",
                                              "11.8.8", name, port, static_cast<std::uint16_t>(port + 1), https});
        EXPECT_TRUE(site) << site.error().message();
        EXPECT_TRUE(store.update_status(site->id, SiteStatus::Running));
        site->status = SiteStatus::Running;
        return *site;
    }

    std::string managed_block(const Site& site) const {
        return "# BEGIN fennox managed block\n127.0.0.1 " + site.domain + " # site:" + std::to_string(site.id) +
               "\n# END fennox managed block\n";
    }

    // A helper that only notes that it ran.
    fs::path recording_helper() {
        const fs::path fake = dir / "recording" / "fennox-helper";
        write_script(fake, "echo \"$@\" >> '" + (dir / "helper-ran").string() + "'\nexit 1\n");
        return fake;
    }

    // The front proxy's answer for the domain on port 80. A reload takes effect a moment after nginx
    // has accepted it (its master starts new workers), so a route that is not served yet is asked
    // again, for up to 5 s.
    std::string served(const std::string& domain) {
        std::string body;
        for (int i = 0; i < 50; ++i) {
            body = curl({"--resolve", domain + ":80:127.0.0.1", "http://" + domain + "/"}).body;
            if (body.find("This site is not running") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return body;
    }

    // access_tool's warnings, run under `prefix` (a setpriv command line). The program run is a copy
    // in the test's folder, which the user the prefix names can reach wherever the build folder lies.
    std::vector<std::string> tool(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
                                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
        const fs::path copy = dir / "bin" / "access_tool";
        if (!fs::exists(copy)) {
            fs::create_directories(copy.parent_path());
            fs::permissions(copy.parent_path(), fs::perms(0755));
            fs::copy_file(ACCESS_TOOL, copy);
        }
        std::vector<std::string> argv = prefix;
        argv.push_back(copy.string());
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = run(argv, env);
        EXPECT_TRUE(result.status.success()) << result.out << result.err;
        std::vector<std::string> warnings;
        std::string line;
        bool done = false;
        for (char c : result.out) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line.starts_with("warning: ")) warnings.push_back(line.substr(9));
            done = done || line == "done";
            line.clear();
        }
        EXPECT_TRUE(done) << result.out << result.err;
        return warnings;
    }

    TempDir dir;
    Paths paths = paths_below(dir.path());
    GlobalConfig config = GlobalConfig::defaults();
    fs::path ca_dir = paths.ca_dir();
    Store store = open_store(paths);
    fs::path nginx;
    std::optional<router::Router> router;
    std::optional<AccessScope> scope;
    fs::path hosts = dir / "hosts";
    ScopedEnv hosts_check{"FENNOX_HOSTS_PATH", hosts.string()};
    ScopedEnv helper_hosts{real_helper().hosts_variable, hosts.string()};
    ScopedEnv helper{"FENNOX_HELPER", real_helper().program.string()};
};

TEST_F(SiteAccessTest, AMissingHostsEntryIsAddedAndTheSiteIsServed) {
    FENNOX_IN_PRIVATE_NETWORK();
    prepare();
    Backend backend("blog backend");
    const Site site = add_site("blog", backend.port());

    EXPECT_EQ(ensure_site_access(*scope, site), std::vector<std::string>{});
    EXPECT_EQ(read_text(hosts), "127.0.0.1 localhost\n" + managed_block(site));
    EXPECT_EQ(served("blog.local"), "blog backend\nHost: blog.local\nX-Forwarded-Proto: http\n");

    // With the entry in place the helper is not asked again.
    ScopedEnv recording("FENNOX_HELPER", recording_helper().string());
    Backend shop_backend("shop backend");
    add_site("shop", shop_backend.port());
    EXPECT_EQ(ensure_site_access(*scope, site), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "helper-ran"));
    EXPECT_EQ(served("shop.local"), "shop backend\nHost: shop.local\nX-Forwarded-Proto: http\n");
}

TEST_F(SiteAccessTest, AFailingHelperAndABusyPortEachGiveTheirWarningHostsFirst) {
    FENNOX_IN_PRIVATE_NETWORK();
    prepare();
    Backend backend("blog backend");
    const Site site = add_site("blog", backend.port());
    fs::remove(hosts);
    fs::create_directories(hosts);  // the helper cannot read a folder
    test_support::LoopbackListener squatter(80);
    ASSERT_TRUE(squatter.ok());

    const std::vector<std::string> args = {"add-hosts-entry", "--site-id", std::to_string(site.id), "--hostname",
                                           "blog.local", "--ip", "127.0.0.1"};
    EXPECT_EQ(ensure_site_access(*scope, site),
              (std::vector<std::string>{
                  "blog.local will not resolve \u2014 HostsIo: Is a directory (os error 21) \u2014 run this once: " +
                      elevate::display_command(real_helper().program, args),
                  "front proxy: ports 80/443 occupied"}));
}

TEST_F(SiteAccessTest, AnOrdinaryUserIsToldHowToGrantThePorts) {
    FENNOX_IN_PRIVATE_NETWORK();
    prepare();
    Backend backend("blog backend");
    add_site("blog", backend.port());
    // Everything the user needs to reach is theirs.
    ASSERT_EQ(run({"chown", "-R", "65534:65534", dir.path().string()}).status.success(), true);
    fs::permissions(dir.path(), fs::perms(0755));
    const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                             "--inh-caps=-all"};
    // No sudo or pkexec where the user looks for them.
    const std::vector<std::pair<std::string, std::string>> env = {{"PATH", (dir / "no-launchers").string()},
                                                                  {"FENNOX_HELPER", recording_helper().string()}};

    EXPECT_EQ(tool(nobody, {"ensure-front-proxy", dir.path().string(), "deny"}, env),
              std::vector<std::string>{kNeedsPermission +
                                       " \u2014 use \u201cFix site access\u201d to grant it (asks for your password once)"});
    EXPECT_FALSE(fs::exists(dir / "helper-ran"));

    EXPECT_EQ(tool(nobody, {"ensure-front-proxy", dir.path().string(), "allow"}, env),
              std::vector<std::string>{
                  "could not grant nginx the privileged ports: this change needs administrator rights, and neither "
                  "pkexec nor passwordless sudo is available \u2014 run this once: " +
                  elevate::display_command_as(recording_helper(), {"allow-port-bind", "--exe", nginx.string()}, false)});
    EXPECT_FALSE(fs::exists(dir / "helper-ran"));
}

// Root without the right to bind low ports (none comes with uid 0 here, the ones listed are kept):
// the front proxy is refused them until the helper, run directly, grants nginx the capability.
std::vector<std::string> root_without_rights(const std::string& kept) {
    return {"setpriv", "--securebits=+noroot,+noroot_locked", "--inh-caps=-all" + kept, "--ambient-caps=-all" + kept};
}

TEST_F(SiteAccessTest, WithElevationRootGrantsThePortsAndTheSecondApplySucceeds) {
    FENNOX_IN_PRIVATE_NETWORK();
    prepare();
    Backend backend("blog backend");
    add_site("blog", backend.port());

    EXPECT_EQ(tool(root_without_rights(",+setfcap"), {"ensure-front-proxy", dir.path().string(), "allow"}),
              std::vector<std::string>{});
    EXPECT_EQ(run({"getcap", nginx.string()}).out, nginx.string() + " cap_net_bind_service=ep\n");
    EXPECT_TRUE(port_answers(80));
    EXPECT_EQ(served("blog.local"), "blog backend\nHost: blog.local\nX-Forwarded-Proto: http\n");
}

TEST_F(SiteAccessTest, WithElevationAGrantThatFailsOrDoesNotHelpIsTheOneWarning) {
    FENNOX_IN_PRIVATE_NETWORK();
    prepare();
    Backend backend("blog backend");
    add_site("blog", backend.port());
    const std::vector<std::string> grant = {"allow-port-bind", "--exe", nginx.string()};

    // The helper itself lacks the right to set the capability.
    EXPECT_EQ(tool(root_without_rights(""), {"ensure-front-proxy", dir.path().string(), "allow"}),
              std::vector<std::string>{"could not grant nginx the privileged ports: PortBindFailed: Operation not "
                                       "permitted (os error 1) \u2014 run this once: " +
                                       elevate::display_command_as(real_helper().program, grant, true)});
    // A helper that says yes but grants nothing: one more apply, then the warning.
    write_script(dir / "yes-helper", "echo '{\"status\":\"ok\",\"action\":\"allow-port-bind\",\"changed\":true,\"detail\":null}'\n");
    EXPECT_EQ(tool(root_without_rights(""), {"ensure-front-proxy", dir.path().string(), "allow"},
                   {{"FENNOX_HELPER", (dir / "yes-helper").string()}}),
              std::vector<std::string>{"front proxy still cannot start: " + kNeedsPermission});
    EXPECT_EQ(run({"getcap", nginx.string()}).out, "");
}

}  // namespace
}  // namespace fennox::access::test
