/*
 * Declares an overload set keyed on the command type, so the handler is chosen at compile time
 * from the alternative being visited. Success carries no value: a handler prints its own result
 * and returns either nothing or a RunError. An alternative of Command without an overload here
 * makes the dispatcher's visit fail to compile.
 */
#pragma once
// One handler per command: it runs the command against the context and prints its result lines.
// The dispatcher calls the overload of the parsed command.
#include <expected>

#include "cli/command.hpp"
#include "ops/run_error.hpp"

namespace fennox::ops {
// A forward declaration is enough for the reference parameters below; a source file that uses the
// context's members includes its full header.
class AppContext;
}

namespace fennox::cli {

using CommandResult = std::expected<void, ops::RunError>;

// The context is not const, so a handler may change it. Info has no fields, and its type alone
// selects this overload.
CommandResult run(const Info& command, ops::AppContext& ctx);
CommandResult run(const List& command, ops::AppContext& ctx);
CommandResult run(const Create& command, ops::AppContext& ctx);
CommandResult run(const Start& command, ops::AppContext& ctx);
CommandResult run(const Stop& command, ops::AppContext& ctx);
CommandResult run(const Delete& command, ops::AppContext& ctx);
CommandResult run(const Php& command, ops::AppContext& ctx);
CommandResult run(const Wp& command, ops::AppContext& ctx);
CommandResult run(const Db& command, ops::AppContext& ctx);
CommandResult run(const Server& command, ops::AppContext& ctx);
CommandResult run(const Adminer& command, ops::AppContext& ctx);
CommandResult run(const Domain& command, ops::AppContext& ctx);
CommandResult run(const Https& command, ops::AppContext& ctx);
CommandResult run(const Access& command, ops::AppContext& ctx);
CommandResult run(const FixAccess& command, ops::AppContext& ctx);
CommandResult run(const Login& command, ops::AppContext& ctx);
CommandResult run(const Blueprints& command, ops::AppContext& ctx);
CommandResult run(const Export& command, ops::AppContext& ctx);
CommandResult run(const Import& command, ops::AppContext& ctx);
CommandResult run(const Prune& command, ops::AppContext& ctx);
CommandResult run(const Versions& command, ops::AppContext& ctx);

}  // namespace fennox::cli
