#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/site_lookup.hpp"
#include "ops/adminer.hpp"

namespace fennox::cli {

// The entry file's URL.
CommandResult run(const Adminer& command, ops::AppContext& ctx) {
    auto id = find_site_by_name(ctx, command.name);
    if (!id) return std::unexpected(id.error());
    auto url = ops::install_adminer(ctx, *id);
    if (!url) return std::unexpected(ops::RunError::from(url.error()));
    write_out(*url + "\n");
    return {};
}

}  // namespace fennox::cli
