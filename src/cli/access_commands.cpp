#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/result_lines.hpp"
#include "cli/site_lookup.hpp"
#include "ops/tools/access_commands.hpp"

namespace fennox::cli {

// The seven lines of the report, then its problems as warnings.
CommandResult run(const Access& command, ops::AppContext& ctx) {
    auto entry = enter_named_site(ctx, command.name);
    if (!entry) return std::unexpected(entry.error());
    auto report = ops::site_access_report(ctx, *entry);
    if (!report) return std::unexpected(ops::RunError::from(report.error()));
    write_out(access_report_lines(*report));
    print_warnings(report->problems);
    return {};
}

// Whether the site is reachable now, then what still stands in the way. A repair that leaves the
// site unreachable has failed, and says so.
CommandResult run(const FixAccess& command, ops::AppContext& ctx) {
    auto entry = enter_named_site(ctx, command.name);
    if (!entry) return std::unexpected(entry.error());
    auto repair = ops::fix_site_access(ctx, *entry);
    if (!repair) return std::unexpected(ops::RunError::from(repair.error()));
    write_out(reachable_line(repair->reachable));
    print_warnings(repair->warnings);
    if (!repair->reachable) return std::unexpected(ops::RunError::plain(still_unreachable(entry->site())));
    return {};
}

}  // namespace fennox::cli
