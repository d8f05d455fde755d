#include <gtest/gtest.h>

#include "access/name_lookup.hpp"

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

TEST(ResolvesToLoopback, NamesGoThroughTheResolver) {
    EXPECT_TRUE(resolves_to_loopback("localhost"));
}

}  // namespace
}  // namespace fennox::access::test
