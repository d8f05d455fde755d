#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/result_lines.hpp"
#include "ops/transfer/import_site.hpp"

namespace fennox::cli {

// "imported {name} at {url}", where the site answers when its domain does not lead to it (as create
// and start say), then the warnings; steps that only warned still end with success.
CommandResult run(const Import& command, ops::AppContext& ctx) {
    auto view = ops::import_site(ctx, command.zip, command.name);
    if (!view) return std::unexpected(ops::RunError::from(view.error()));
    write_out(fmt::format("imported {} at {}\n", view->name, view->url) + local_address_line(*view));
    print_warnings(view->warnings);
    return {};
}

}  // namespace fennox::cli
