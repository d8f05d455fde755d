#pragma once
#include "cli/command.hpp"

namespace fennox::cli {

// Commands that run without the instance lock, beside a locking command: info, list, access,
// versions, blueprints without --save and prune without --yes.
bool is_read_only(const Command& command);

}  // namespace fennox::cli
