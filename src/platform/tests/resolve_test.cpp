/*
 * Tests how text becomes an address: parse_ip_literal over a table of spellings, then resolve_host
 * on a literal, which must give back exactly that one address.
 */
#include <gtest/gtest.h>

#include "platform/resolve.hpp"

using namespace fennox::platform;

TEST(IpLiteral, OnlyWholeAddressesAreLiterals) {
    struct Case {
        const char* text;
        bool literal;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true, true},    {"127.255.0.9", true, true}, {"10.0.0.1", true, false},
        {"::1", true, true},          {"0:0:0:0:0:0:0:1", true, true}, {"::ffff:127.0.0.1", true, false},
        {"::", true, false},          {"fe80::1", true, false},    {"127.1", false, false},
        {"127.0.0.01", false, false}, {" 127.0.0.1", false, false}, {"[::1]", false, false},
        {"blog.local", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        const auto addr = parse_ip_literal(c.text);
        EXPECT_EQ(addr.has_value(), c.literal) << c.text;
        if (addr) {
            EXPECT_EQ(addr->is_loopback(), c.loopback) << c.text;
        }
    }
}

TEST(ResolveHost, ALiteralNeedsNoLookup) {
    const auto v6 = resolve_host("::1", 80);
    // Stops here on failure, since the lines below dereference the result.
    ASSERT_TRUE(v6) << v6.error();
    ASSERT_EQ(v6->size(), 1u);
    EXPECT_TRUE((*v6)[0].v6);
    EXPECT_TRUE((*v6)[0].is_loopback());
}
