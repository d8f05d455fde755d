#pragma once

#include "helper/command_line.hpp"
#include "helper/response.hpp"
#include "helper/run_context.hpp"

namespace fennox::helper {

// Validates the action's arguments in their fixed order (the first failure answers InvalidArgument and nothing
// is touched), then performs it.
HelperResponse perform_action(const HelperAction& action, const RunContext& ctx);

}  // namespace fennox::helper
