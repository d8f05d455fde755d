// The commands that change a stored site's database engine, domain or HTTPS state: each finds the
// site by name, runs its operation and prints its result line, then the warnings.
#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/site_lookup.hpp"
#include "ops/change/db_switch.hpp"
#include "ops/change/domain_move.hpp"
#include "ops/change/https_switch.hpp"

namespace fennox::cli {

namespace {

// Runs the path shared by the three commands: enter the site, run `operation`, print. An error
// from entering already is a RunError and passes unchanged, while the operation's own error is
// converted. The line is built from the view the operation returns, so it shows the state after
// the change, and nothing is printed for a failed one.
template <typename Operation>
CommandResult change_site(ops::AppContext& ctx, std::string_view name, Operation operation,
                          std::string (*result_line)(const ops::SiteView&)) {
    auto entry = enter_named_site(ctx, name);
    if (!entry) return std::unexpected(entry.error());
    auto view = operation(*entry);
    if (!view) return std::unexpected(ops::RunError::from(view.error()));
    write_out(result_line(*view));
    print_warnings(view->warnings);
    return {};
}

std::string runs_line(const ops::SiteView& view) {
    return fmt::format("{} now runs {} {}\n", view.name, view.db_engine, view.db_version);
}

// Serves both the domain and the HTTPS command, whose new address is read from the view's url.
std::string address_line(const ops::SiteView& view) { return fmt::format("{} is now at {}\n", view.name, view.url); }

}  // namespace

CommandResult run(const Db& c, ops::AppContext& ctx) {
    return change_site(
        ctx, c.name,
        [&](const ops::SiteEntry& entry) { return ops::switch_database(ctx, entry, c.engine, c.version); },
        runs_line);
}

CommandResult run(const Domain& c, ops::AppContext& ctx) {
    return change_site(
        ctx, c.name, [&](const ops::SiteEntry& entry) { return ops::move_domain(ctx, entry, c.domain); },
        address_line);
}

CommandResult run(const Https& c, ops::AppContext& ctx) {
    // Only the exact word "on" switches HTTPS on, and every other text means off. This relies on
    // the parser, which refuses values such as "ON" or "true" before a command is made.
    return change_site(
        ctx, c.name, [&](const ops::SiteEntry& entry) { return ops::set_https(ctx, entry, c.state == "on"); },
        address_line);
}

}  // namespace fennox::cli
