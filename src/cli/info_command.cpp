#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/result_lines.hpp"
#include "ops/app_context.hpp"

namespace fennox::cli {

// Reads the context only.
CommandResult run(const Info&, ops::AppContext& ctx) {
    write_out(info_lines(ctx.paths, ctx.config));
    return {};
}

}  // namespace fennox::cli
