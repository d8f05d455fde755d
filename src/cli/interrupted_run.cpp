/*
 * Ends a command that a signal stopped: whatever its outcome, the run closes with an error naming
 * the signal. Unfinished work is put right first, because the wording of that error is chosen from
 * what the repair reports.
 */
#include "cli/interrupted_run.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "cli/output.hpp"
#include "ops/entrance/site_entrance.hpp"
#include "platform/interrupts.hpp"

namespace fennox::cli {

CommandResult end_interrupted_run(ops::AppContext& ctx, int sig, const CommandResult& result) {
    const std::string signal = platform::interrupt_name(sig);
    log::warn("fennox_cli", "command interrupted", {{"signal", signal}});
    // The error returned below replaces this one, so its message would otherwise be lost.
    if (!result && !result.error().interrupted) print_warnings({result.error().message});
    const auto aftermath = ops::put_right_after_interrupt(ctx);
    print_warnings(aftermath.put_right);
    std::vector<std::string> failures;
    for (const auto& failure : aftermath.failures) failures.push_back("could not put right " + failure);
    print_warnings(failures);

    // Failures outrank repairs: with one of each, the text points to the next command.
    std::string what;
    if (!aftermath.failures.empty()) {
        what = "what it left unfinished is put right by the next command that names the site";
    } else if (!aftermath.put_right.empty()) {
        what = "what it left unfinished was put right as said above";
    } else if (result) {
        what = "the command had finished";
    } else {
        what = "nothing was left unfinished";
    }
    return std::unexpected(ops::RunError::plain(fmt::format("interrupted by {}; {}", signal, what)));
}

}  // namespace fennox::cli
