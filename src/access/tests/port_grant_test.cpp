// The advice for a front proxy that may not bind 80/443, for each way this machine offers to elevate.
#include <gtest/gtest.h>

#include "access/port_grant.hpp"

namespace fennox::access {
namespace {

using elevate::ElevationMethod;

TEST(PortGrantAdvice, NamesTheCommandAndPromisesAPasswordOnlyWhereOneIsAsked) {
    const std::string grants = "\u201cfennox fix-access blog\u201d will grant it permission to bind 80/443";
    const std::vector<std::pair<ElevationMethod, std::string>> cases = {
        {ElevationMethod::Pkexec, grants + " (asks for your password once)"},
        {ElevationMethod::Sudo, grants},
        {ElevationMethod::Direct, grants},
        {ElevationMethod::Unavailable,
         "\u201cfennox fix-access blog\u201d would grant it permission to bind 80/443, but that needs administrator "
         "rights and neither passwordless sudo nor pkexec in a graphical session was found"},
    };
    for (const auto& [method, text] : cases) {
        EXPECT_EQ(port_grant_advice("blog", method), text) << static_cast<int>(method);
    }
}

}  // namespace
}  // namespace fennox::access
