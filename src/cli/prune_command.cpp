#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/result_lines.hpp"
#include "ops/transfer/leftovers.hpp"
#include "ops/transfer/prune.hpp"

namespace fennox::cli {

// Lists the leftovers, or with --yes deletes them; an error prints nothing.
CommandResult run(const Prune& command, ops::AppContext& ctx) {
    auto leftovers = command.yes ? ops::prune_leftovers(ctx) : ops::find_leftovers(ctx);
    if (!leftovers) return std::unexpected(ops::RunError::from(leftovers.error()));
    write_out(prune_lines(*leftovers, command.yes));
    return {};
}

}  // namespace fennox::cli
