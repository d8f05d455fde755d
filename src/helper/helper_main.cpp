/*
 * Carries a run from process start to exit status. helper_main prepares the process and the
 * context, then hands them with the arguments to run_helper, which parses, acts and returns the
 * text and status. Standard output is written only by helper_main, after run_helper has already
 * tried to write any reply file.
 */
#include "helper/helper_main.hpp"

#include <unistd.h>

#include <csignal>

#include "helper/actions.hpp"
#include "helper/caller_rights.hpp"
#include "helper/command_line.hpp"
#include "helper/io_util.hpp"
#include "helper/secure_open.hpp"

namespace fennox::helper {
namespace {

// A copy of the reply for a caller that cannot read standard output. Failing to write it changes nothing.
void write_reply_file(const std::filesystem::path& out, std::string_view reply, const RunContext& ctx) {
    // Stays in scope to the end, so the path is both resolved and opened while these rights are
    // held.
    const auto as_caller = CallerFsRights::take(ctx.elevation, "out path");
    if (!as_caller) return;
    const auto path = resolve_path_argument(ctx.folder, out, "out path");
    if (!path) return;
    if (auto fd = open_reply_file(*path, ctx.elevation)) (void)write_all(fd->get(), reply);
}

}  // namespace

RunOutput run_helper(const std::vector<std::string>& args, const RunContext& ctx) {
    const ParseOutcome parsed = parse_command_line(args);
    // Help, version and parse failures return before any action, and write no reply file even if
    // --out was given.
    if (const auto* show = std::get_if<ShowText>(&parsed)) return RunOutput{0, show->text};
    if (std::holds_alternative<ParseFailure>(parsed)) {
        const HelperResponse reply = parse_failure_response();
        return RunOutput{reply.exit_code(), reply.serialize().value_or("{}") + "\n"};
    }

    const Cli& cli = std::get<Cli>(parsed);
    const HelperResponse reply = perform_action(cli.action, ctx);
    // Serialized once, so the file and standard output carry the same reply; `{}` stands in when
    // there is no text, while the exit status still comes from the reply.
    const std::string text = reply.serialize().value_or("{}");
    if (cli.out) write_reply_file(*cli.out, text, ctx);
    return RunOutput{reply.exit_code(), text + "\n"};
}

int helper_main(int argc, char** argv, const ContextAdjustment& adjust) {
    // Read before the reset; the same values decide on the reset and build the context.
    const ProcessRights rights = current_process_rights();
    WorkingFolder folder;
    if (holds_privilege(rights)) folder = reset_inherited_state();
    std::signal(SIGPIPE, SIG_IGN);  // a closed standard output must not end the run before its exit status

    const std::vector<std::string> args(argv, argv + argc);
    RunContext ctx = context_from_environment(rights, process_env);
    ctx.folder = std::move(folder);
    // Runs last, so it can replace anything in the context, the folder included.
    if (adjust) adjust(ctx);
    const RunOutput output = run_helper(args, ctx);
    (void)write_all(STDOUT_FILENO, output.stdout_text);
    return output.exit_code;
}

}  // namespace fennox::helper
