#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/site_lookup.hpp"
#include "ops/site/delete_site.hpp"

namespace fennox::cli {

// The line names the site deleted (what was typed may be another spelling of its name), then what
// the delete could not do (hosts lines it could not remove, with the line to run).
CommandResult run(const Delete& command, ops::AppContext& ctx) {
    auto entry = enter_named_site(ctx, command.name, ops::EntryPurpose::Delete);
    if (!entry) return std::unexpected(entry.error());
    const std::string name = entry->site().name;
    auto deleted = ops::delete_site(ctx, *entry);
    if (!deleted) return std::unexpected(ops::RunError::from(deleted.error()));
    write_out(fmt::format("deleted {}\n", name));
    print_warnings(*deleted);
    return {};
}

}  // namespace fennox::cli
