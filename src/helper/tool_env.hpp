#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helper/privilege.hpp"

namespace fennox::helper {

// The environment of the system tools the helper starts. A privileged run (root through any launcher, set-uid,
// capabilities) gives them a fixed, minimal one, so nothing its caller set (PATH, TMPDIR, LD_PRELOAD, shell
// start-up files) steers a tool that runs with those rights; otherwise they inherit the helper's own (nullopt).
std::optional<std::vector<std::string>> tool_environment(const ProcessRights& rights);

}  // namespace fennox::helper
