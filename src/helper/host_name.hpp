#pragma once

#include <string_view>

namespace fennox::helper {

// Whether two host names name the same host for the resolver, which reads the hosts file without regard to letter
// case and takes a name with one dot at its end (its absolute form) for the name without it.
bool same_host_name(std::string_view a, std::string_view b);

}  // namespace fennox::helper
