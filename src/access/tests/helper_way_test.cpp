// The line a user without a way to elevate is told an administrator runs once.
#include <gtest/gtest.h>
#include <unistd.h>

#include "access/command_display.hpp"
#include "access/helper_way.hpp"
#include "access/hosts_advice.hpp"
#include "access/port_grant.hpp"
#include "support.hpp"

namespace fennox::access::test {
namespace {

using elevate::ElevationMethod;

// An administrator runs the advice's line with root's rights. Only a helper that no account but root can change
// is named in it; one in the user's own folder (~/.local/libexec, FENNOX_HELPER or a PATH folder of theirs) would
// have root run whatever the user put there, so the advice falls back to what the helper would do: the hosts line
// to add by hand, the setcap line.
TEST(HelperWay, GivesALineOnlyForAHelperThatOnlyRootCanChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another account needs root";
    TempDir dir;
    const HelperInstalls helpers = helper_installs(dir.path());
    Site blog;
    blog.id = 1;
    blog.name = "blog";
    blog.domain = "blog.local";
    const std::filesystem::path nginx = "/home/u/.local/share/fennox/runtimes/nginx/1.30.4/nginx";
    const auto hosts_args = add_hosts_entry_args(blog, "0123456789abcdef");
    const auto grant_args = allow_port_bind_args(nginx);

    const HelperWay root_only{ElevationMethod::Unavailable, helpers.root_only};
    EXPECT_TRUE(root_only.gives_line());
    EXPECT_EQ(root_only.line(grant_args), elevate::display_command(helpers.root_only, grant_args));
    EXPECT_EQ(hosts_advice(blog, root_only.method, root_only.line(hosts_args)),
              "adding it to the hosts file needs administrator rights \u2014 run this once: " +
                  elevate::display_command(helpers.root_only, hosts_args));

    const HelperWay users{ElevationMethod::Unavailable, helpers.users};
    EXPECT_FALSE(users.gives_line());
    EXPECT_EQ(users.line(grant_args), std::nullopt);
    EXPECT_EQ(hosts_advice(blog, users.method, users.line(hosts_args)),
              "add the line \u201c127.0.0.1 blog.local\u201d to /etc/hosts as administrator");
    EXPECT_EQ(port_grant_advice("blog", users.method, users.line(grant_args), nginx),
              "run \u201csetcap cap_net_bind_service=ep " + nginx.string() + "\u201d as administrator");

    // With a way to elevate, or without a helper, there is no line either way.
    EXPECT_FALSE((HelperWay{ElevationMethod::Sudo, helpers.root_only}.gives_line()));
    EXPECT_FALSE((HelperWay{ElevationMethod::Unavailable, std::nullopt}.gives_line()));
}

}  // namespace
}  // namespace fennox::access::test
