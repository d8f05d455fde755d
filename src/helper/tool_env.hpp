#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helper/elevation.hpp"

namespace fennox::helper {

// The environment of the system tools the helper starts. An elevated run gives them a fixed, minimal one, so
// nothing the invoking user set (PATH, shell start-up files) steers a tool that runs as root; otherwise they
// inherit the helper's own (nullopt).
std::optional<std::vector<std::string>> tool_environment(const Elevation& elevation);

}  // namespace fennox::helper
