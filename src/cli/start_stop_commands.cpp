#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/site_lookup.hpp"
#include "ops/start_stop.hpp"

namespace fennox::cli {

CommandResult run(const Start& command, ops::AppContext& ctx) {
    auto id = find_site_by_name(ctx, command.name);
    if (!id) return std::unexpected(id.error());
    auto view = ops::start_site(ctx, *id);
    if (!view) return std::unexpected(ops::RunError::from(view.error()));
    write_out(fmt::format("{} is {} at {}\n", view->name, view->status, view->url));
    print_warnings(view->warnings);
    return {};
}

// The view's warnings are not printed.
CommandResult run(const Stop& command, ops::AppContext& ctx) {
    auto id = find_site_by_name(ctx, command.name);
    if (!id) return std::unexpected(id.error());
    auto view = ops::stop_site(ctx, *id);
    if (!view) return std::unexpected(ops::RunError::from(view.error()));
    write_out(fmt::format("{} is {}\n", view->name, view->status));
    return {};
}

}  // namespace fennox::cli
