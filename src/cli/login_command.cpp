/*
 * Prints a login link for a site looked up by name on standard output, then the link's warnings on
 * standard error. A failed lookup or link prints neither.
 */
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/site_lookup.hpp"
#include "ops/site/login.hpp"
#include "ops/site/site_access.hpp"

namespace fennox::cli {

CommandResult run(const Login& command, ops::AppContext& ctx) {
    auto entry = enter_named_site(ctx, command.name);
    if (!entry) return std::unexpected(entry.error());
    auto link = ops::login_link(ctx, *entry, command.user);
    if (!link) return std::unexpected(ops::RunError::from(link.error()));
    write_out(*link + "\n");
    print_warnings(ops::link_warnings(ctx, entry->site()));
    return {};
}

}  // namespace fennox::cli
