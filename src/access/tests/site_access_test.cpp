// Site access against a real front proxy (Debian's nginx placed in the runtime cache), each test in a
// private network namespace of its own, on a hosts file of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "access/access_report.hpp"
#include "access/command_display.hpp"
#include "access/front_proxy.hpp"
#include "access/hosts_advice.hpp"
#include "access/hosts_check.hpp"
#include "access/hosts_owner.hpp"
#include "access/site_access.hpp"
#include "app/tests/loopback_listener.hpp"
#include "ca/ca_paths.hpp"
#include "ca/ensure_ca.hpp"
#include "ca/site_cert.hpp"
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
        scope.emplace(AccessScope{store, *router, paths, config, ca_dir, authority});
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

    // The site's line as this data folder writes it: keyed with the site's id and the folder's owner id, and
    // recording the account the helper ran for (this process's own when it starts the helper itself).
    std::string managed_line(const Site& site, const Paths& folders, uid_t account = ::getuid()) const {
        return "127.0.0.1 " + site.domain + " # site:" + std::to_string(site.id) + "@" +
               read_hosts_owner(folders.data_dir).value_or("(no owner id)") + " uid:" + std::to_string(account) + "\n";
    }
    std::string managed_block(const Site& site) const {
        return "# BEGIN fennox managed block\n" + managed_line(site, paths) + "# END fennox managed block\n";
    }

    // The installed helper, copied where every user can run it.
    fs::path installed_helper() {
        const fs::path copy = dir / "bin" / "fennox-helper";
        if (!fs::exists(copy)) {
            fs::create_directories(copy.parent_path());
            fs::permissions(copy.parent_path(), fs::perms(0755));
            fs::copy_file(FENNOX_HELPER_EXE, copy);
        }
        return copy;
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
            if (body.find("No site at this address") == std::string::npos) break;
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
    ca::LocalCa authority = open_ca(paths);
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

    const auto warnings = ensure_site_access(*scope, site);
    const std::vector<std::string> args = {"add-hosts-entry",
                                           "--site-id",
                                           std::to_string(site.id) + "@" + read_hosts_owner(paths.data_dir).value_or(""),
                                           "--hostname",
                                           "blog.local",
                                           "--ip",
                                           "127.0.0.1"};
    EXPECT_EQ(warnings,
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
    const TempDir installs_dir;
    const HelperInstalls helpers = helper_installs(installs_dir.path());
    auto env_with = [&](const fs::path& helper) {
        return std::vector<std::pair<std::string, std::string>>{{"PATH", (dir / "no-launchers").string()},
                                                                {"FENNOX_HELPER", helper.string()}};
    };
    const std::string grant_args = " allow-port-bind --exe " + nginx.string();
    const std::string unavailable =
        "could not grant nginx the privileged ports: this change needs administrator rights, and neither pkexec nor "
        "passwordless sudo is available \u2014 run this once: ";

    // Without a way to elevate, the advice is the line an administrator runs once (never fix-access, which
    // could not run it either), and it promises no password prompt that cannot come.
    const std::string grant_line = "sudo " + helpers.root_only.string() + grant_args;
    EXPECT_EQ(tool(nobody, {"ensure-front-proxy", dir.path().string(), "deny", "blog"}, env_with(helpers.root_only)),
              std::vector<std::string>{kNeedsPermission +
                                       " \u2014 granting it permission to bind 80/443 needs administrator rights "
                                       "\u2014 run this once: " + grant_line});
    EXPECT_EQ(tool(nobody, {"ensure-front-proxy", dir.path().string(), "allow"}, env_with(helpers.root_only)),
              std::vector<std::string>{unavailable + grant_line});

    // A helper the user could have changed (~/.local/libexec, their FENNOX_HELPER) is not for an administrator
    // to run as root: the advice is what it would do, and the helper's own line names no sudo.
    EXPECT_EQ(tool(nobody, {"ensure-front-proxy", dir.path().string(), "deny", "blog"}, env_with(helpers.users)),
              std::vector<std::string>{kNeedsPermission + " \u2014 run \u201csetcap cap_net_bind_service=ep " +
                                       nginx.string() + "\u201d as administrator"});
    EXPECT_EQ(tool(nobody, {"ensure-front-proxy", dir.path().string(), "allow"}, env_with(helpers.users)),
              std::vector<std::string>{unavailable + helpers.users.string() + grant_args});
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

// Root starting the helper itself with FENNOX_HOSTS_PATH set: the helper writes that file and fennox
// reads it, so the entry it just added is seen and the system file stays as it was. So it is in a root
// shell that sudo or pkexec opened for an account, which keeps their variables: the helper, started for
// root alone, neither writes the system file nor records that account.
TEST_F(SiteAccessTest, TheHelperFennoxStartsWritesTheHostsFileFennoxReads) {
    FENNOX_IN_PRIVATE_NETWORK();
    if (::geteuid() != 0) GTEST_SKIP() << "fennox starts the helper itself only as root";
    prepare();
    SystemFiles files(dir.path() / "etc", "127.0.0.1 localhost\n", "hosts: files\n", std::nullopt, EtcWrites::Private);
    ScopedEnv program("FENNOX_HELPER", installed_helper().string());
    ScopedEnv no_sudo("SUDO_UID", std::nullopt);
    ScopedEnv no_pkexec("PKEXEC_UID", std::nullopt);
    Backend backend("blog backend");
    const Site blog = add_site("blog", backend.port());

    EXPECT_EQ(ensure_site_access(*scope, blog), std::vector<std::string>{});
    EXPECT_EQ(read_text(hosts), "127.0.0.1 localhost\n" + managed_block(blog));
    EXPECT_EQ(read_text("/etc/hosts"), "127.0.0.1 localhost\n");
    {
        ScopedEnv recording("FENNOX_HELPER", recording_helper().string());
        EXPECT_EQ(ensure_site_access(*scope, blog), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(dir / "helper-ran"));
    }

    ScopedEnv sudo("SUDO_UID", "65534");
    ScopedEnv sudo_user("SUDO_USER", "nobody");
    ScopedEnv pkexec("PKEXEC_UID", "65534");
    const Site shop = add_site("shop", router::testing::closed_port());
    EXPECT_EQ(ensure_site_access(*scope, shop), std::vector<std::string>{});
    EXPECT_EQ(read_text("/etc/hosts"), "127.0.0.1 localhost\n");
    EXPECT_EQ(read_text(hosts), "127.0.0.1 localhost\n# BEGIN fennox managed block\n" + managed_line(blog, paths, 0) +
                                    managed_line(shop, paths, 0) + "# END fennox managed block\n");
}

// Every account and every data folder numbers its sites from 1. Root's site 1 in one data folder,
// root's site 1 in another, and site 1 of an ordinary account (through sudo for the helper alone)
// each keep their line in the system hosts file, and each removal takes only its own, whatever key
// the account presents.
TEST_F(SiteAccessTest, AccountsAndDataFoldersKeepEachOthersHostsEntries) {
    FENNOX_IN_PRIVATE_NETWORK();
    if (::geteuid() != 0) GTEST_SKIP() << "a second account's run needs root to set up";
    SystemFiles files(dir.path() / "etc", "127.0.0.1 localhost\n", "hosts: files\n", std::nullopt, EtcWrites::Private);
    ScopedEnv system_file("FENNOX_HOSTS_PATH", std::nullopt);
    const fs::path helper_program = installed_helper();
    ScopedEnv program("FENNOX_HELPER", helper_program.string());
    if (!files.allow_sudo("nobody", helper_program)) {
        if (router::testing::in_ci()) FAIL() << "sudo is not installed";
        GTEST_SKIP() << "sudo is not installed";
    }

    const Site blog = add_site("blog", 10001);
    TempDir second_root;
    const Paths second = paths_below(second_root.path());
    Store second_store = open_store(second);
    auto docs = second_store.insert_site(NewSite{"docs", "docs.local", "/srv/docs", "8.3", "nginx", "mariadb",
                                                 "11.8.8", "docs", 10001, 10002, false});
    ASSERT_TRUE(docs);
    const fs::path user_root = dir / "user";
    const Paths user = paths_below(user_root);
    {
        Store user_store = open_store(user);
        ASSERT_TRUE(user_store.insert_site(NewSite{"shop", "shop.local", "/srv/shop", "8.3", "nginx", "mariadb",
                                                   "11.8.8", "shop", 10001, 10002, false}));
        // The ordinary account's own site under the name of root's site.
        ASSERT_TRUE(user_store.insert_site(NewSite{"myblog", "blog.local", "/srv/myblog", "8.3", "nginx", "mariadb",
                                                   "11.8.8", "myblog", 10003, 10004, false}));
    }
    ASSERT_EQ(blog.id, 1);
    ASSERT_EQ(docs->id, 1);
    fs::permissions(dir.path(), fs::perms(0755));
    ASSERT_TRUE(run({"chown", "-R", "65534:65534", user_root.string()}).status.success());
    const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

    ASSERT_TRUE(ensure_hosts_entry(paths, blog));
    ASSERT_TRUE(ensure_hosts_entry(second, *docs));
    EXPECT_EQ(tool(nobody, {"ensure-hosts-entry", user_root.string(), "1"}), std::vector<std::string>{});

    auto block_of = [&](const std::vector<std::string>& lines) {
        std::string text = "127.0.0.1 localhost\n# BEGIN fennox managed block\n";
        std::vector<std::string> sorted = lines;  // the helper sorts the block by key
        std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
            return a.substr(a.find("# site:")) < b.substr(b.find("# site:"));
        });
        for (const auto& line : sorted) text += line;
        return text + "# END fennox managed block\n";
    };
    const std::string blog_line = managed_line(blog, paths);
    const std::string docs_line = managed_line(*docs, second);
    Site shop = blog;
    shop.domain = "shop.local";
    const std::string shop_line = managed_line(shop, user, 65534);
    EXPECT_EQ(read_text("/etc/hosts"), block_of({blog_line, docs_line, shop_line}));
    EXPECT_FALSE(hosts_entry_missing(paths, blog));
    EXPECT_FALSE(hosts_entry_missing(second, *docs));

    // The ordinary account's site named as root's: the name is root's, the helper is not asked for a line it
    // would refuse, and the warning says whose the name is and what to do, with no line to run by hand.
    EXPECT_EQ(tool(nobody, {"ensure-hosts-entry", user_root.string(), "2"}),
              std::vector<std::string>{"another account's hosts line (uid 0) holds blog.local, so the name leads to "
                                       "that account's site \u2014 \u201cfennox domain myblog <DOMAIN>\u201d gives "
                                       "myblog a name of its own"});
    EXPECT_EQ(read_text("/etc/hosts"), block_of({blog_line, docs_line, shop_line}));

    EXPECT_EQ(tool(nobody, {"remove-hosts-entries", user_root.string(), "1"}), std::vector<std::string>{});
    EXPECT_EQ(read_text("/etc/hosts"), block_of({blog_line, docs_line}));

    // The ordinary account with root's owner id (a copied data folder, or an id read off the hosts file) still
    // takes none of root's lines: the helper knows whom it runs for.
    const std::string root_key = "1@" + read_hosts_owner(paths.data_dir).value_or("");
    write_text(user.data_dir / "hosts-owner", root_key.substr(2) + "\n");
    ASSERT_TRUE(run({"chown", "65534:65534", (user.data_dir / "hosts-owner").string()}).status.success());
    // The removal says whose the line is, and the line to run by hand is for that account: the helper would refuse
    // it to this one.
    EXPECT_EQ(tool(nobody, {"remove-hosts-entries", user_root.string(), "1"}),
              std::vector<std::string>{"the hosts line of blog.local for site_id " + root_key +
                                       " was written by another account (uid 0); only that account may replace or "
                                       "remove it \u2014 run this once as that account (uid 0): " +
                                       helper_program.string() + " remove-hosts-entry --site-id " + root_key});
    EXPECT_EQ(read_text("/etc/hosts"), block_of({blog_line, docs_line}));
    EXPECT_TRUE(remove_hosts_entries(second, docs->id, docs->domain).empty());
    EXPECT_EQ(read_text("/etc/hosts"), block_of({blog_line}));
}

// Another account's line holds the site's name: fennox reads that off the hosts file and asks the helper for
// nothing, and says whose the name is and what the user can do, with no line to run by hand. So it is when such
// a line comes between that look and the helper's run, as the helper's refusal says; a refusal for anything else
// keeps the line that makes the change by hand. Where the helper refuses to replace or remove a line of another
// account under one of the site's keys, the failure says whose the line is, and its line is for that account.
TEST_F(SiteAccessTest, ANameThatAnotherAccountsLineHoldsIsNotAskedForNorOfferedByHand) {
    FENNOX_IN_PRIVATE_NETWORK();
    prepare();
    Backend backend("blog backend");
    const Site blog = add_site("blog", backend.port());
    const auto owner = ensure_hosts_owner(paths.data_dir);
    ASSERT_TRUE(owner) << owner.error();
    const std::string them = std::to_string(::getuid() + 1);
    const std::string b = "# BEGIN fennox managed block\n";
    const std::string e = "# END fennox managed block\n";
    const std::string theirs = "127.0.0.1 blog.local # site:1@fedcba9876543210 uid:" + them + "\n";
    const std::string taken = "another account's hosts line (uid " + them +
                              ") holds blog.local, so the name leads to that account's site \u2014 \u201cfennox "
                              "domain blog <DOMAIN>\u201d gives blog a name of its own";
    {
        ScopedEnv recording("FENNOX_HELPER", recording_helper().string());
        write_text(hosts, "127.0.0.1 localhost\n" + b + theirs + e);
        EXPECT_EQ(ensure_site_access(*scope, blog), std::vector<std::string>{taken});
        EXPECT_FALSE(fs::exists(dir / "helper-ran"));
    }

    // The line comes while fennox looks: the helper refuses, and the file says whose the name is.
    const fs::path late = dir / "late" / "fennox-helper";
    write_script(late, "printf '%s' '" + b + theirs + e + "' >> '" + hosts.string() +
                           "'\necho '{\"status\":\"error\",\"action\":\"add-hosts-entry\",\"code\":"
                           "\"invalid_argument\",\"message\":\"the host name blog.local is taken\"}'\nexit 2\n");
    write_text(hosts, "127.0.0.1 localhost\n");
    {
        ScopedEnv program("FENNOX_HELPER", late.string());
        EXPECT_EQ(ensure_site_access(*scope, blog), std::vector<std::string>{taken});
    }

    // Refused for something else, with no other account's line in the way: the line to run by hand stays.
    const fs::path other = dir / "other" / "fennox-helper";
    write_script(other, "echo '{\"status\":\"error\",\"action\":\"add-hosts-entry\",\"code\":"
                        "\"invalid_argument\",\"message\":\"hostname is too long\"}'\nexit 2\n");
    write_text(hosts, "127.0.0.1 localhost\n");
    {
        ScopedEnv program("FENNOX_HELPER", other.string());
        EXPECT_EQ(ensure_site_access(*scope, blog),
                  std::vector<std::string>{"blog.local will not resolve \u2014 InvalidArgument: hostname is too long "
                                           "\u2014 run this once: " +
                                           elevate::display_command(other, add_hosts_entry_args(blog, *owner))});
    }

    // Another account's line under one of the site's keys: the helper refuses the add and the removal, and the
    // line to run by hand is for that account.
    const fs::path refusing = dir / "refusing" / "fennox-helper";
    write_script(refusing, "echo '{\"status\":\"error\",\"action\":\"'$1'\",\"code\":\"invalid_argument\","
                           "\"message\":\"only that account may replace or remove it\"}'\nexit 2\n");
    ScopedEnv refusing_program("FENNOX_HELPER", refusing.string());
    const std::uint32_t account = ::getuid() + 1;
    auto for_them = [&](const std::string& message, const std::vector<std::string>& args) {
        return elevate::ElevateError{message, elevate::display_command_as(refusing, args, false), std::nullopt,
                                     account};
    };
    const std::string key = "1@" + *owner;
    const std::string refused = "the hosts line of old.local for site_id " + key +
                                " was written by another account (uid " + them +
                                "); only that account may replace or remove it";
    write_text(hosts, b + "127.0.0.1 old.local # site:" + key + " uid:" + them + "\n" + e);
    EXPECT_EQ(ensure_site_access(*scope, blog),
              std::vector<std::string>{"blog.local will not resolve \u2014 " +
                                       for_them(refused, add_hosts_entry_args(blog, *owner)).display()});
    EXPECT_EQ(remove_hosts_entries(paths, blog.id, blog.domain),
              (std::vector<elevate::ElevateError>{for_them(refused, {"remove-hosts-entry", "--site-id", key})}));
    // The site's older line, written by another account.
    write_text(hosts, b + "127.0.0.1 blog.local # site:1 uid:" + them + "\n" + e);
    EXPECT_EQ(remove_hosts_entries(paths, blog.id, blog.domain),
              (std::vector<elevate::ElevateError>{for_them(
                  "the hosts line of blog.local for site_id 1 was written by another account (uid " + them +
                      "); only that account may replace or remove it",
                  {"remove-hosts-entry", "--site-id", "1"})}));
}

// A block written before lines named their owner: the site's line of the older form counts as its
// entry (no helper is asked), an add for the site takes it over, and a removal takes it away.
TEST_F(SiteAccessTest, AnOlderLineIsTheSitesUntilItIsTakenOverOrRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "the variable is fennox's hosts file only for root";
    const Site blog = add_site("blog", 10001);
    const Site shop = add_site("shop", 10002);
    const std::string b = "# BEGIN fennox managed block\n";
    const std::string e = "# END fennox managed block\n";
    write_text(hosts, "127.0.0.1 localhost\n" + b + "127.0.0.1 blog.local # site:1\n127.0.0.1 shop.local # site:2\n" + e);

    EXPECT_FALSE(hosts_entry_missing(paths, blog));
    EXPECT_FALSE(hosts_entry_missing(paths, shop));
    ASSERT_TRUE(ensure_hosts_entry(paths, blog));
    EXPECT_EQ(read_text(hosts),
              "127.0.0.1 localhost\n" + b + managed_line(blog, paths) + "127.0.0.1 shop.local # site:2\n" + e);
    EXPECT_TRUE(remove_hosts_entries(paths, shop.id, shop.domain).empty());
    EXPECT_TRUE(remove_hosts_entries(paths, blog.id, blog.domain).empty());
    EXPECT_EQ(read_text(hosts), "127.0.0.1 localhost\n");
}

// A removal the helper cannot make tries every key of the site all the same, and each failure names the
// line that removes that key's lines by hand.
TEST_F(SiteAccessTest, AFailedRemovalNamesTheHelperLineOfEveryKey) {
    if (::geteuid() != 0) GTEST_SKIP() << "the variable is fennox's hosts file only for root";
    const Site blog = add_site("blog", 10001);
    const auto owner = ensure_hosts_owner(paths.data_dir);
    ASSERT_TRUE(owner) << owner.error();
    write_text(hosts, "# BEGIN fennox managed block\n127.0.0.1 blog.local # site:1\n127.0.0.1 blog.local # site:1@" +
                          *owner + "\n# END fennox managed block\n");
    const fs::path helper = recording_helper();
    ScopedEnv recording("FENNOX_HELPER", helper.string());

    const auto failures = remove_hosts_entries(paths, blog.id, blog.domain);
    std::vector<std::string> hints;
    for (const auto& failure : failures) hints.push_back(failure.hint.value_or("(none)"));
    EXPECT_EQ(hints, (std::vector<std::string>{
                         elevate::display_command(helper, {"remove-hosts-entry", "--site-id", "1@" + *owner}),
                         elevate::display_command(helper, {"remove-hosts-entry", "--site-id", "1"})}));
    EXPECT_EQ(read_text(dir / "helper-ran"), "remove-hosts-entry --site-id 1@" + *owner + "\nremove-hosts-entry --site-id 1\n");
}

// A site whose stored domain may not go into the configuration costs only its own route.
TEST_F(SiteAccessTest, OneBadStoredSiteLeavesTheOthersRouted) {
    FENNOX_IN_PRIVATE_NETWORK();
    prepare();
    Backend backend("blog backend");
    add_site("blog", backend.port());
    ASSERT_TRUE(store.insert_site(NewSite{"broken", "broken.local;}server{", (dir / "broken").string(), "8.3", "nginx",
                                          "mariadb", "11.8.8", "broken", 10009, 10010, false}));

    const auto warnings = ensure_front_proxy(*scope, false);
    ASSERT_EQ(warnings.size(), 1u) << warnings.front();
    EXPECT_TRUE(warnings[0].starts_with("site broken is left out of the front proxy: ")) << warnings[0];
    EXPECT_EQ(served("blog.local"), "blog backend\nHost: blog.local\nX-Forwarded-Proto: http\n");
}

// The certificate authority made anew (one of its files went missing): the next command that routes
// an HTTPS site issues its certificate again from the current authority and says so, and browsers
// that trust the current authority reach the site.
TEST_F(SiteAccessTest, ACertificateOfAnEarlierAuthorityIsIssuedAnew) {
    FENNOX_IN_PRIVATE_NETWORK();
    prepare();
    Backend backend("blog backend");
    add_site("blog", backend.port(), true);
    ASSERT_TRUE(ca::issue_site_cert(authority, ca_dir, "blog.local"));
    fs::remove(ca::root_key_path(ca_dir));
    auto renewed = ca::ensure_ca(ca_dir);
    ASSERT_TRUE(renewed);
    authority = std::move(*renewed);
    EXPECT_EQ(ca::site_cert_signed_by(authority, ca_dir, "blog.local"), false);

    EXPECT_EQ(ensure_front_proxy(*scope, false),
              std::vector<std::string>{"the HTTPS certificate of blog.local was signed by an earlier local certificate "
                                       "authority; a new one was issued"});
    EXPECT_EQ(ca::site_cert_signed_by(authority, ca_dir, "blog.local"), true);
    const auto reply = curl({"--cacert", ca::root_cert_path(ca_dir).string(), "--resolve", "blog.local:443:127.0.0.1",
                             "https://blog.local/"});
    EXPECT_EQ(reply.status, 200) << reply.error;
    EXPECT_EQ(reply.body, "blog backend\nHost: blog.local\nX-Forwarded-Proto: https\n");
    // Once is enough.
    EXPECT_EQ(ensure_front_proxy(*scope, false), std::vector<std::string>{});
}

}  // namespace
}  // namespace fennox::access::test
