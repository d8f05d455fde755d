#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/result_lines.hpp"
#include "ops/site/list_sites.hpp"

namespace fennox::cli {

// The lines, then the views' warnings (a site whose folder is missing), or the warning of an empty
// list beside site folders with a database.
CommandResult run(const List&, ops::AppContext& ctx) {
    auto views = ops::list_site_views(ctx);
    if (!views) return std::unexpected(ops::RunError::from(views.error()));
    write_out(site_list_lines(*views));
    for (const auto& view : *views) print_warnings(view.warnings);
    if (auto warning = ops::unknown_site_folders_warning(ctx, *views)) print_warnings({*warning});
    return {};
}

}  // namespace fennox::cli
