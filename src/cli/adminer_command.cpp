#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/site_lookup.hpp"
#include "ops/site/site_access.hpp"
#include "ops/tools/adminer.hpp"

namespace fennox::cli {

// The entry file's URL, and what stands in its way when the site's name does not resolve here.
CommandResult run(const Adminer& command, ops::AppContext& ctx) {
    auto entry = enter_named_site(ctx, command.name);
    if (!entry) return std::unexpected(entry.error());
    auto url = ops::install_adminer(ctx, *entry);
    if (!url) return std::unexpected(ops::RunError::from(url.error()));
    write_out(*url + "\n");
    print_warnings(ops::link_warnings(ctx, entry->site()));
    return {};
}

}  // namespace fennox::cli
