/*
 * Visits the variant so that overload resolution picks the held command's handler.
 */
#include "cli/dispatcher.hpp"

namespace fennox::cli {

CommandResult run_command(const Command& command, ops::AppContext& ctx) {
    return std::visit([&](const auto& c) { return run(c, ctx); }, command);
}

}  // namespace fennox::cli
