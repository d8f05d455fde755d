#pragma once
// Tests that need 127.0.0.1:80 and 443 run in their own network namespace, so they never meet the
// host's ports and run beside each other. The test body starts with FENNOX_IN_PRIVATE_NETWORK():
// outside, it runs this one test again in new network and pid namespaces (where the loopback is
// brought up and every process the test leaves behind ends with it) and reports its outcome;
// inside, it goes on with the body.
#include <string>

#include <gtest/gtest.h>

#include "router/tests/fixture.hpp"

namespace fennox::router::testing {

struct OutsideRun {
    bool done = false;   // the test ran inside; its outcome is reported
    std::string skip;    // why it cannot run here
};

OutsideRun run_in_private_network();

}  // namespace fennox::router::testing

#define FENNOX_IN_PRIVATE_NETWORK()                                                         \
    do {                                                                                     \
        auto fennox_outside = ::fennox::router::testing::run_in_private_network();          \
        if (!fennox_outside.skip.empty()) {                                                  \
            if (::fennox::router::testing::in_ci()) FAIL() << fennox_outside.skip;          \
            GTEST_SKIP() << fennox_outside.skip;                                             \
        }                                                                                    \
        if (fennox_outside.done) return;                                                     \
    } while (0)
