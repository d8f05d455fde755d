/*
 * Runs the versions command: the list is fetched first, so a failure returns as the run's error
 * before anything is written.
 */
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/result_lines.hpp"
#include "ops/tools/version_lists.hpp"

namespace fennox::cli {

CommandResult run(const Versions& command, ops::AppContext& ctx) {
    auto list = ops::list_versions(ctx, command.what);
    if (!list) return std::unexpected(ops::RunError::from(list.error()));
    write_out(version_lines(*list, command.limit));
    return {};
}

}  // namespace fennox::cli
