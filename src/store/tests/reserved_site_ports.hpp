#pragma once
// A site's ports on 127.0.0.1 (its HTTP port and those derived from it), reserved for the test
// process as every port a test lets a server bind is (app/tests/reserved_ports.hpp).
#include <cstdint>

#include "app/tests/reserved_ports.hpp"
#include "store/site_ports.hpp"

namespace fennox::test_support {

// An HTTP port whose derived ports (+1000 ... +4000) are reserved with it; 0 with a test failure
// when no such block was free.
inline std::uint16_t reserve_site_ports() {
    static constexpr auto offsets = http_and_derived_ports(0);
    return reserve_port_block(offsets);
}

}  // namespace fennox::test_support
