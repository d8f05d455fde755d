// The switches of a site's PHP, web server and WordPress version: each prints its own result line.
#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/site_lookup.hpp"
#include "ops/change/switch_php.hpp"
#include "ops/change/switch_web_server.hpp"
#include "ops/change/switch_wordpress.hpp"

namespace fennox::cli {

CommandResult run(const Php& command, ops::AppContext& ctx) {
    auto entry = enter_named_site(ctx, command.name);
    if (!entry) return std::unexpected(entry.error());
    auto view = ops::switch_php(ctx, *entry, command.version);
    if (!view) return std::unexpected(ops::RunError::from(view.error()));
    write_out(fmt::format("{} now runs PHP {}\n", view->name, view->php_version));
    return {};
}

CommandResult run(const Server& command, ops::AppContext& ctx) {
    auto entry = enter_named_site(ctx, command.name);
    if (!entry) return std::unexpected(entry.error());
    auto view = ops::switch_web_server(ctx, *entry, command.server);
    if (!view) return std::unexpected(ops::RunError::from(view.error()));
    write_out(fmt::format("{} is now served by {}\n", view->name, view->web_server));
    print_warnings(view->warnings);
    return {};
}

// A second line says where the database as it was before the switch is kept: a migration of the
// database cannot be reversed, and this is the way back.
CommandResult run(const Wp& command, ops::AppContext& ctx) {
    auto entry = enter_named_site(ctx, command.name);
    if (!entry) return std::unexpected(entry.error());
    auto switched = ops::switch_wordpress(ctx, *entry, command.version);
    if (!switched) return std::unexpected(ops::RunError::from(switched.error()));
    write_out(fmt::format("{} now runs WordPress {}\n", switched->view.name, switched->view.wp_version));
    write_out(fmt::format("the database before the switch is saved in {}\n", switched->dump.string()));
    return {};
}

}  // namespace fennox::cli
