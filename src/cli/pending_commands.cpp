// Commands whose site operations are not part of this build yet. Each resolves the site name first
// where its command names a site, so a wrong name is reported as it will be once the operation
// exists, then fails.
#include <fmt/format.h>

#include "app/app_error.hpp"
#include "cli/commands.hpp"
#include "cli/site_lookup.hpp"

namespace fennox::cli {

namespace {

CommandResult not_available(std::string_view command) {
    return std::unexpected(
        ops::RunError::from(AppError::internal(fmt::format("{} is not available in this build yet", command))));
}

CommandResult after_lookup(ops::AppContext& ctx, std::string_view name, std::string_view command) {
    if (auto id = find_site_by_name(ctx, name); !id) return std::unexpected(id.error());
    return not_available(command);
}

}  // namespace

CommandResult run(const Adminer& c, ops::AppContext& ctx) { return after_lookup(ctx, c.name, "adminer"); }
CommandResult run(const Access& c, ops::AppContext& ctx) { return after_lookup(ctx, c.name, "access"); }
CommandResult run(const FixAccess& c, ops::AppContext& ctx) { return after_lookup(ctx, c.name, "fix-access"); }
CommandResult run(const Export& c, ops::AppContext& ctx) { return after_lookup(ctx, c.name, "export"); }
CommandResult run(const Import&, ops::AppContext&) { return not_available("import"); }
CommandResult run(const Prune&, ops::AppContext&) { return not_available("prune"); }

}  // namespace fennox::cli
