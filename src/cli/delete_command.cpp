#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/site_lookup.hpp"
#include "ops/delete_site.hpp"

namespace fennox::cli {

// The line names the site as typed; delete prints no warnings.
CommandResult run(const Delete& command, ops::AppContext& ctx) {
    auto id = find_site_by_name(ctx, command.name);
    if (!id) return std::unexpected(id.error());
    if (auto deleted = ops::delete_site(ctx, *id); !deleted) return std::unexpected(ops::RunError::from(deleted.error()));
    write_out(fmt::format("deleted {}\n", command.name));
    return {};
}

}  // namespace fennox::cli
