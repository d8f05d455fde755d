#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/result_lines.hpp"
#include "ops/site/list_sites.hpp"

namespace fennox::cli {

// The views' warnings are not printed; an empty list beside site folders with a database is.
CommandResult run(const List&, ops::AppContext& ctx) {
    auto views = ops::list_site_views(ctx);
    if (!views) return std::unexpected(ops::RunError::from(views.error()));
    write_out(site_list_lines(*views));
    if (auto warning = ops::unknown_site_folders_warning(ctx, *views)) print_warnings({*warning});
    return {};
}

}  // namespace fennox::cli
