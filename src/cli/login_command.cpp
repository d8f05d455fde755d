#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/site_lookup.hpp"
#include "ops/login.hpp"

namespace fennox::cli {

CommandResult run(const Login& command, ops::AppContext& ctx) {
    auto id = find_site_by_name(ctx, command.name);
    if (!id) return std::unexpected(id.error());
    auto link = ops::login_link(ctx, *id, command.user);
    if (!link) return std::unexpected(ops::RunError::from(link.error()));
    write_out(*link + "\n");
    return {};
}

}  // namespace fennox::cli
