#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/result_lines.hpp"
#include "ops/tools/blueprints.hpp"

namespace fennox::cli {

// Lists the blueprints, or with --save stores one (--php required, --wp "latest" when absent). The
// versions of a listing request are ignored.
CommandResult run(const Blueprints& command, ops::AppContext& ctx) {
    if (!command.save) {
        auto list = ops::list_blueprints(ctx);
        if (!list) return std::unexpected(ops::RunError::from(list.error()));
        write_out(blueprint_lines(*list));
        return {};
    }
    if (!command.php) return std::unexpected(ops::RunError::plain("--php is required when saving"));
    const std::string wp = command.wp.value_or("latest");
    auto id = ops::save_blueprint(ctx, *command.save, *command.php, wp);
    if (!id) return std::unexpected(ops::RunError::from(id.error()));
    write_out(saved_blueprint_line(*command.save, *id, *command.php, wp));
    return {};
}

}  // namespace fennox::cli
