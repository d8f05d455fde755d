// The advice for a front proxy that may not bind 80/443, for each way this machine offers to elevate.
#include <gtest/gtest.h>

#include "access/port_grant.hpp"

namespace fennox::access {
namespace {

using elevate::ElevationMethod;

// Where this user cannot run the helper, the advice is what an administrator runs once, as the
// hosts advice gives it: the helper's line, or, without the helper, the grant it would make.
TEST(PortGrantAdvice, NamesTheCommandWhereItCanActElseTheLineToRunAsAdministrator) {
    const std::filesystem::path nginx = "/home/u/.local/share/fennox/runtimes/nginx/1.30.4/nginx";
    const std::string grants = "\u201cfennox fix-access blog\u201d will grant it permission to bind 80/443";
    const std::string line =
        "sudo /opt/fennox/libexec/fennox-helper allow-port-bind --exe /home/u/.local/share/fennox/runtimes/nginx/1.30.4/nginx";
    struct Case {
        ElevationMethod method;
        std::optional<std::string> helper_line;
        std::filesystem::path nginx;
        std::string text;
    };
    const Case cases[] = {
        {ElevationMethod::Pkexec, line, nginx, grants + " (asks for your password once)"},
        {ElevationMethod::Sudo, line, nginx, grants},
        {ElevationMethod::Direct, line, nginx, grants},
        {ElevationMethod::Unavailable, line, nginx,
         "granting it permission to bind 80/443 needs administrator rights \u2014 run this once: " + line},
        {ElevationMethod::Unavailable, std::nullopt, nginx,
         "run \u201csetcap cap_net_bind_service=ep " + nginx.string() + "\u201d as administrator"},
        {ElevationMethod::Unavailable, std::nullopt, "/home/u/my data/nginx",
         "run \u201csetcap cap_net_bind_service=ep '/home/u/my data/nginx'\u201d as administrator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.method));
        EXPECT_EQ(port_grant_advice("blog", c.method, c.helper_line, c.nginx), c.text);
    }
    EXPECT_EQ(allow_port_bind_args(nginx), (std::vector<std::string>{"allow-port-bind", "--exe", nginx.string()}));
}

}  // namespace
}  // namespace fennox::access
