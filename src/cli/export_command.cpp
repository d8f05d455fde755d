#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/site_lookup.hpp"
#include "ops/transfer/export_site.hpp"

namespace fennox::cli {

// "exported to {DEST}" with DEST as typed, then the warnings of stopping and starting the site again.
CommandResult run(const Export& command, ops::AppContext& ctx) {
    auto entry = enter_named_site(ctx, command.name);
    if (!entry) return std::unexpected(entry.error());
    auto exported = ops::export_site(ctx, *entry, command.dest);
    if (!exported) return std::unexpected(ops::RunError::from(exported.error()));
    write_out(fmt::format("exported to {}\n", command.dest));
    print_warnings(exported->warnings);
    return {};
}

}  // namespace fennox::cli
