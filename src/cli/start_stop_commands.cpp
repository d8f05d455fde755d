/*
 * Starts or stops a site found by name and prints its state from the view the operation returns.
 * Each step can fail, and the first failure ends the command before a result line is written;
 * warnings come after that line.
 */
#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/result_lines.hpp"
#include "cli/site_lookup.hpp"
#include "ops/site/start_stop.hpp"

namespace fennox::cli {

CommandResult run(const Start& command, ops::AppContext& ctx) {
    auto entry = enter_named_site(ctx, command.name);
    if (!entry) return std::unexpected(entry.error());
    auto view = ops::start_site(ctx, *entry);
    if (!view) return std::unexpected(ops::RunError::from(view.error()));
    write_out(fmt::format("{} is {} at {}\n", view->name, view->status, view->url) + local_address_line(*view));
    print_warnings(view->warnings);
    return {};
}

// The view's warning names ports of the site that another program holds.
CommandResult run(const Stop& command, ops::AppContext& ctx) {
    // Enters with the Stop purpose instead of the default Use, so the entrance knows the site is
    // about to be stopped.
    auto entry = enter_named_site(ctx, command.name, ops::EntryPurpose::Stop);
    if (!entry) return std::unexpected(entry.error());
    auto view = ops::stop_site(ctx, *entry);
    if (!view) return std::unexpected(ops::RunError::from(view.error()));
    write_out(fmt::format("{} is {}\n", view->name, view->status));
    print_warnings(view->warnings);
    return {};
}

}  // namespace fennox::cli
