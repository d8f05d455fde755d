#include <gtest/gtest.h>
#include <unistd.h>

#include "access/name_lookup.hpp"
#include "support.hpp"

namespace fennox::access::test {
namespace {

TEST(ResolvesToLoopback, AddressLiteralsAreTakenAsTheyAre) {
    EXPECT_TRUE(resolves_to_loopback("127.0.0.1"));
    EXPECT_TRUE(resolves_to_loopback("127.8.9.10"));
    EXPECT_TRUE(resolves_to_loopback("::1"));
    EXPECT_FALSE(resolves_to_loopback("10.0.0.1"));
    EXPECT_FALSE(resolves_to_loopback("::ffff:127.0.0.1"));
    EXPECT_FALSE(resolves_to_loopback("fe80::1"));
}

// On hosts and name service files of the test's own: the machine may resolve nothing at all (a
// minimal system has no hosts file, so not even localhost).
TEST(ResolvesToLoopback, NamesGoThroughTheResolver) {
    if (::geteuid() != 0) GTEST_SKIP() << "the test's own hosts file needs a private mount namespace (root)";
    TempDir dir;
    SystemFiles files(dir.path(), "127.0.0.1 blog.test\n::1 v6.test\n10.0.0.5 lan.test\n");
    EXPECT_TRUE(resolves_to_loopback("blog.test"));
    EXPECT_TRUE(resolves_to_loopback("v6.test"));
    EXPECT_FALSE(resolves_to_loopback("lan.test"));
    EXPECT_FALSE(resolves_to_loopback("unknown.test"));
}

}  // namespace
}  // namespace fennox::access::test
