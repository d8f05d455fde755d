#pragma once
#include <string_view>

namespace fennox::ops {

// The log target of every site operation.
inline constexpr std::string_view log_target = "fennox_app::ops";

}  // namespace fennox::ops
